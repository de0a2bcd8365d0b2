// Any bytes through every request body and query reader of the API, the
// progress line reader and the readers of stored JSON: no crash, every
// failure well formed, and all of it within a small fixed stack.

#include "server_core/dto/dsp.hpp"
#include "server_core/dto/events.hpp"
#include "server_core/dto/fs.hpp"
#include "server_core/dto/images.hpp"
#include "server_core/dto/library.hpp"
#include "server_core/dto/metadata.hpp"
#include "server_core/dto/mixer.hpp"
#include "server_core/dto/outputs.hpp"
#include "server_core/dto/queue.hpp"
#include "server_core/dto/radio.hpp"
#include "server_core/dto/scan.hpp"
#include "server_core/dto/user_data.hpp"
#include "server_core/dto/zones.hpp"
#include "shared_types/wire/json.hpp"
#include "shared_types/wire/scan_progress.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace dto = server_core::dto;

namespace {

// Far below the default 8 MiB: a reader that recursed with its input would
// overflow it long before the 64 KiB body limit.
constexpr std::size_t kStack = 256 * 1024;

// Unlike assert, this evaluates its argument under NDEBUG too, which the pthread calls below
// depend on. The abort is what the fuzzer sees as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// Decodes the input as a T. A success is only decoded a second time; a failure has its error
// examined.
template <class T>
void body(std::string_view input) {
  auto r = json_decode::decode_body<T>(input, shared_types::wire::api_reading);
  if (r) {
    // What decodes once decodes again to the same outcome.
    check(static_cast<bool>(json_decode::decode_body<T>(input, shared_types::wire::api_reading)));
    return;
  }
  const auto& f = r.error();
  check(!f.text.empty());
  check(f.position.has_value());
  // The position of the input's end gives the last line there is, so an error may not point beyond
  // it.
  check(f.position->line <= json_decode::position_of(input, input.size()).line);
}

template <class T>
void query(std::string_view input) {
  auto r = json_decode::decode_query<T>(input);
  // Query errors follow the opposite rule to body errors: they must have no position, but still
  // need a message.
  if (!r) check(!r.error().position && !r.error().message().empty());
}

// Each reader gets the same whole input, so one corpus serves bodies, progress lines, stored text
// and queries. A request type is covered only once it is listed here.
void run_all(std::string_view input) {
  body<dto::AddLibraryPathRequest>(input);
  body<dto::SetLibraryPathRequest>(input);
  body<dto::StartScanRequest>(input);
  body<dto::AddNetworkRootRequest>(input);
  body<dto::SetMetadataConfigRequest>(input);
  body<dto::ImageOrderRequest>(input);
  body<dto::ZoneNameRequest>(input);
  body<dto::BindEndpointRequest>(input);
  body<dto::TransferQueueRequest>(input);
  body<dto::SetZoneQualityRequest>(input);
  body<dto::RegisterEndpointRequest>(input);
  body<dto::EndpointArrivalRequest>(input);
  body<dto::SetOutputSettingsRequest>(input);
  body<dto::EnqueueRequest>(input);
  body<dto::PlaybackRequest>(input);
  body<dto::SetZoneDspRequest>(input);
  body<dto::SaveDspPresetRequest>(input);
  body<dto::RadioStationDto>(input);
  body<dto::PutFavoriteRequest>(input);
  body<dto::SetRatingRequest>(input);
  body<dto::CreatePlaylistRequest>(input);
  body<dto::RenamePlaylistRequest>(input);
  body<dto::AddPlaylistTracksRequest>(input);
  body<dto::SetPlaylistOrderRequest>(input);
  body<dto::ImportPlaylistRequest>(input);

  if (auto p = shared_types::wire::read_scan_progress(input); !p) check(!p.error().message.empty());
  // Accepted text may differ from what the writer produces, in spacing for instance, so values are
  // compared and not texts: read, write, read again. Input that does not read is skipped. The test
  // of again comes first because an empty result must not be dereferenced.
  if (auto c = dto::read_stored_chain(input)) {
    auto again = dto::read_stored_chain(dto::stored_chain_text(*c));
    check(again && *again == *c);
  }
  if (auto o = dto::read_stored_outputs(input)) {
    auto again = dto::read_stored_outputs(dto::stored_outputs_text(*o));
    check(again && *again == *o);
  }
  (void)dto::read_stored_texts(input);

  query<dto::PathQuery>(input);
  query<dto::EventsQuery>(input);
  query<dto::FacetQuery>(input);
  query<dto::StationSearchQuery>(input);
  query<dto::ImageSizeQuery>(input);
  query<dto::ImageRoleQuery>(input);
  query<dto::KindQuery>(input);
  query<dto::FolderTracksQuery>(input);
  query<dto::ScanJobsQuery>(input);
  query<dto::ListQuery>(input);
  query<dto::IncludeMissingQuery>(input);
  query<dto::AlbumListQuery>(input);
  query<dto::BrowseQuery>(input);
  query<dto::ScanErrorsQuery>(input);
  query<dto::StreamQuery>(input);
  query<dto::HistoryQuery>(input);
  query<dto::ImportPlaylistQuery>(input);
}

// Thread entry point. arg points to the string_view in the caller's frame, which stays alive
// because the caller joins before it returns.
void* on_small_stack(void* arg) {
  run_all(*static_cast<std::string_view*>(arg));
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  pthread_attr_t attr;
  check(pthread_attr_init(&attr) == 0);
  // The size has to be set before pthread_create, which takes it from attr. Against a 64 KiB body,
  // 256 KiB leaves 4 bytes of stack per input byte, so a call for each nested bracket cannot fit
  // and the overflow ends the process.
  check(pthread_attr_setstacksize(&attr, kStack) == 0);
  pthread_t thread;
  check(pthread_create(&thread, &attr, on_small_stack, &input) == 0);
  // Waiting here keeps input and the fuzzer's data valid for the whole run, and lets one input
  // finish before the next starts.
  check(pthread_join(thread, nullptr) == 0);
  pthread_attr_destroy(&attr);
  return 0;
}
