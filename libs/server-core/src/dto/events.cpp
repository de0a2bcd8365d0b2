/*
 * Expands the DTO query macro for the events query type.
 */
#include "server_core/dto/events.hpp"

SERVER_CORE_DTO_QUERY_HERE(server_core::dto::EventsQuery)
