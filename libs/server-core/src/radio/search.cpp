/*
 * Answers the station search and the tag and country lists by turning client queries into
 * directory requests and the records into JSON. search_stations picks one of two paths: a plain
 * search is a single request with the client's sorting and page size, while a minimum bitrate
 * leads to one or two band requests whose results are merged. Both paths share push_text_filters.
 * The tag and country routes differ only in their record type, FacetRoute values and treatment of
 * blank names, and run through list_facets.
 */
#include "server_core/radio/routes.hpp"

#include "server_core/extract.hpp"

#include "../answers.hpp"

#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <future>
#include <limits>

namespace server_core::library::radio {
namespace log = shared_types::log;
namespace {

constexpr std::string_view kSearchPath = "/json/stations/search";

// Only these three names are passed on; an absent or unknown sort falls back to votes instead of
// failing the request.
std::string order_of(const std::optional<std::string>& sort) {
  if (sort && (*sort == "name" || *sort == "bitrate" || *sort == "clickcount")) return *sort;
  return "votes";
}

// One directory page becomes one reply page. The total is the one the listing reports, not the
// number of stations returned here.
http::Response plain_search(const state::AppState& s, const dto::StationSearchQuery& q, std::uint32_t offset,
                            const http::CancelToken& cancel) {
  // A request for 500 is cut to 100. A limit of 0 is kept and gives a page without a next offset.
  const std::uint32_t page = q.limit ? std::min<std::uint32_t>(*q.limit, 100) : 30;
  QueryPairs pairs{{"hidebroken", "true"},
                   {"reverse", "true"},
                   {"order", order_of(q.sort)},
                   {"offset", std::to_string(offset)},
                   {"limit", std::to_string(page)}};
  push_text_filters(pairs, q);
  auto listing = fetch_directory<RawStation>(s, kSearchPath, pairs, "не разобран список станций", cancel);
  if (!listing) return listing.error().into_response();
  dto::StationPage out;
  const std::size_t count = listing->records.size();
  for (auto& station : listing->records) out.stations.push_back(to_station_dto(std::move(station)));
  out.total = listing->total;
  // A page of nothing never points back at itself.
  if (page > 0 && count == page && offset <= std::numeric_limits<std::uint32_t>::max() - page)
    out.next_offset = offset + page;
  return answers::json(200, out);
}

// Asks the bands in parallel and succeeds if at least one answers. The client's sort and limit
// play no part here: each band is fetched in pages of kBandPage, and the merged stations follow
// station_order.
http::Response band_search(const state::AppState& s, const dto::StationSearchQuery& q, std::uint32_t offset,
                           std::int64_t min_kbps, const http::CancelToken& cancel) {
  const auto bands = bitrate_bands(min_kbps);
  std::vector<std::future<tl::expected<Listing<RawStation>, ApiError>>> later;
  // Band 0 is left for the calling thread. Capturing s and cancel by reference holds because the
  // futures are waited for before this function ends: get() does so below, and the destructor of a
  // std::async future blocks if an exception cuts that short.
  for (std::size_t i = 1; i < bands.size(); ++i)
    later.push_back(std::async(std::launch::async, [&s, &cancel, pairs = band_query(bands[i], offset, q)] {
      return fetch_band(s, pairs, cancel);
    }));
  std::vector<tl::expected<Listing<RawStation>, ApiError>> results;
  results.push_back(fetch_band(s, band_query(bands[0], offset, q), cancel));
  for (auto& f : later) results.push_back(f.get());

  std::vector<RawStation> all;
  bool failed = false, full = false, any_answered = false;
  for (auto& result : results) {
    if (!result) {
      log::warn(kLogTarget, "radio: полоса битрейта не ответила", {{"error", result.error().debug()}});
      failed = true;
      continue;
    }
    any_answered = true;
    // A full page suggests that the band holds more behind it. This is judged on the raw records,
    // before merging drops duplicates or low bitrates.
    if (result->records.size() >= kBandPage) full = true;
    for (auto& station : result->records) all.push_back(std::move(station));
  }
  if (!any_answered) return ApiError("radio.upstream_unavailable", "Каталог радио не ответил").into_response();
  dto::StationPage out;
  for (auto& station : merge_bands(std::move(all), min_kbps))
    out.stations.push_back(to_station_dto(std::move(station)));
  // Counts only the stations in this reply, since the bands can overlap and their own totals
  // cannot simply be added.
  out.total = static_cast<std::int64_t>(out.stations.size());
  // True when a band is missing or may have been cut off at the page size, so the client knows the
  // list may be incomplete.
  out.partial = failed || full;
  // Only a full band promises more: a failing band must not keep the pages
  // coming once the others are exhausted.
  if (full && offset <= std::numeric_limits<std::uint32_t>::max() - kBandPage) out.next_offset = offset + kBandPage;
  return answers::json(200, out);
}

// What sets one facet route apart: the limit used when the client gives none, the highest limit
// accepted, and the message for a list that cannot be read.
struct FacetRoute {
  std::string_view path;
  std::uint32_t fallback;
  std::uint32_t cap;
  std::string_view label;
};

template <class Record>
http::Response list_facets(const state::AppState& s, http::Request& r, const FacetRoute& route, bool drop_blank) {
  auto query = extract::query_or_malformed<dto::FacetQuery>(r);
  if (!query) return query.error().into_response();
  // For tags, no limit means 50 and a limit of 1000 becomes 500.
  const std::uint32_t limit = query->limit ? std::min(*query->limit, route.cap) : route.fallback;
  const QueryPairs pairs{
      {"hidebroken", "true"}, {"order", "stationcount"}, {"reverse", "true"}, {"limit", std::to_string(limit)}};
  auto listing = fetch_directory<Record>(s, route.path, pairs, route.label, r.cancel);
  if (!listing) return listing.error().into_response();
  std::vector<dto::RadioFacet> out;
  for (auto& record : listing->records) {
    // Trimming serves only this test; a name that is kept goes out with its spaces. Dropped
    // records are not replaced, so the reply can be shorter than the limit.
    if (drop_blank && shared_types::text::trim(record.name).empty()) continue;
    out.push_back({std::move(record.name), record.stationcount});
  }
  return answers::json(200, out);
}

}  // namespace

// Appends to the pairs already there. Absent and blank filters add nothing, so a tag of only
// spaces does not restrict the search.
void push_text_filters(QueryPairs& pairs, const dto::StationSearchQuery& query) {
  const std::pair<const std::optional<std::string>*, const char*> filters[] = {
      {&query.q, "name"}, {&query.tag, "tag"}, {&query.country, "country"}, {&query.codec, "codec"}};
  for (const auto& [value, key] : filters) {
    if (!*value) continue;
    const auto trimmed = shared_types::text::trim(**value);
    if (!trimmed.empty()) pairs.emplace_back(key, std::string(trimmed));
  }
}

// The directory holds bitrates in two units, as bitrate_kbps assumes, so one minimum needs two
// ranges: 320 gives 320000 and up, plus 320 to 4608. Above 4608 the second range would be empty
// and is left out. A low minimum such as 4 makes the ranges overlap from 4000 to 4608, and
// filter_stations removes the doubles by identifier.
std::vector<DirectoryBand> bitrate_bands(std::int64_t min_kbps) {
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  // Caps the product at the largest value instead of letting the multiplication overflow.
  std::vector<DirectoryBand> out{{min_kbps > top / 1000 ? top : min_kbps * 1000, std::nullopt}};
  if (min_kbps <= 4608) out.push_back({min_kbps, 4608});
  return out;
}

// The offset applies to each band separately, so the next page moves all bands forward by the same
// step.
QueryPairs band_query(const DirectoryBand& band, std::uint32_t offset, const dto::StationSearchQuery& query) {
  QueryPairs pairs{{"hidebroken", "true"},
                   {"reverse", "true"},
                   {"order", "bitrate"},
                   {"offset", std::to_string(offset)},
                   {"limit", std::to_string(kBandPage)},
                   {"bitrateMin", std::to_string(band.min)}};
  if (band.max) pairs.emplace_back("bitrateMax", std::to_string(*band.max));
  push_text_filters(pairs, query);
  return pairs;
}

tl::expected<Listing<RawStation>, ApiError> fetch_band(const state::AppState& state, const QueryPairs& pairs,
                                                       const http::CancelToken& cancel) {
  return fetch_directory<RawStation>(state, kSearchPath, pairs, "не разобрана полоса битрейта", cancel);
}

http::Response search_stations(const state::AppState& s, const extract::AuthContext&, http::Request& r) {
  auto query = extract::query_or_malformed<dto::StationSearchQuery>(r);
  if (!query) return query.error().into_response();
  const std::uint32_t offset = query->offset.value_or(0);
  // A minimum of zero or below filters nothing and takes the plain path, which also keeps the
  // client's sort and limit.
  if (query->bitrate_min && *query->bitrate_min > 0)
    return band_search(s, *query, offset, *query->bitrate_min, r.cancel);
  return plain_search(s, *query, offset, r.cancel);
}

http::Response list_tags(const state::AppState& s, const extract::AuthContext&, http::Request& r) {
  return list_facets<RawTag>(s, r, {"/json/tags", 50, 500, "не разобран список меток"}, false);
}

http::Response list_countries(const state::AppState& s, const extract::AuthContext&, http::Request& r) {
  return list_facets<RawCountry>(s, r, {"/json/countries", 100, 300, "не разобран список стран"}, true);
}

}  // namespace server_core::library::radio
