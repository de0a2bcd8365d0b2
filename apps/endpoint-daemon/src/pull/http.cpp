/*
 * Performs one blocking ranged GET through libcurl and sorts the result into answered, refused or
 * transport failure. While curl_easy_perform runs, on_header picks out Content-Range and on_data
 * either collects the start of an error body or passes the bytes of a 206 to the caller. Both
 * callbacks write into one Transfer on http_get's stack, which http_get reads once the transfer is
 * over.
 */
#include "pull/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace endpoint_daemon::pull {
namespace {

// Limit in bytes on how much of an error body is held in memory.
constexpr std::size_t kRefusedBodyCap = 65536;

// State shared by the two callbacks of one request; it must outlive curl_easy_perform, which calls
// them on the calling thread.
struct Transfer {
  const std::function<bool(std::span<const std::uint8_t>)>* on_body = nullptr;
  CURL* curl = nullptr;
  std::optional<std::string> content_range;
  std::string refused_body;
  bool abandoned = false;
  long status = 0;
};

// Called by libcurl for each header line. The line is not null-terminated, hence the view built
// with an explicit length.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // A new status line (after a redirect or 100) starts the headers afresh.
  if (line.rfind("HTTP/", 0) == 0) t->content_range.reset();
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive and HTTP/2 sends them in lower case, so the name is folded
    // before the comparison.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "content-range") {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      t->content_range = std::string(value);
    }
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status >= 400) {
    // With 65000 bytes held and 1000 arriving, room is 536. Those are kept, yet the full 1000 are
    // reported as consumed so that the transfer goes on.
    const std::size_t room = kRefusedBodyCap - std::min(kRefusedBodyCap, t->refused_body.size());
    t->refused_body.append(data, std::min(room, bytes));
    return bytes;
  }
  // The status is tested first, so on_body sees bytes of a 206 only; a 200 carrying the whole file
  // is dropped at its first piece.
  if (t->status != 206 || !(*t->on_body)(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
    t->abandoned = true;
    return 0;  // ends the transfer; not a failure of ours
  }
  return bytes;
}

void global_init() {
  static std::once_flag once;
  // libcurl's global setup is done once, before the first handle exists, even when several threads
  // make their first request together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpOutcome http_get(const HttpClient& client, const std::string& url, const std::string& range,
                     const std::function<bool(std::span<const std::uint8_t>)>& on_body) {
  global_init();
  HttpOutcome out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "curl_easy_init failed";
    return out;
  }
  Transfer t;
  t.on_body = &on_body;
  t.curl = curl;
  char error[CURL_ERROR_SIZE] = {0};
  // CURLOPT_RANGE wants the range without its unit: "bytes=0-0" becomes "0-0". Without a '=', find
  // gives npos, npos + 1 wraps to 0 and the text is used whole.
  const std::string range_value = range.substr(range.find('=') + 1);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  // No byte at all for read_timeout ends the request.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl counts this limit in whole seconds, so the milliseconds are rounded up: 1500 becomes
  // 2. The floor of 1 matters because 0 would switch the limit off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>((client.read_timeout.count() + 999) / 1000)));
  curl_easy_setopt(curl, CURLOPT_RANGE, range_value.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  // The error buffer has the more specific text but may stay empty, in which case the general text
  // for the code is used.
  const std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  // Tested before the curl code, so an error status whose body broke off is still reported as
  // refused, with the part that arrived.
  if (status >= 400) {
    out.kind = HttpOutcome::Kind::refused;
    out.status = status;
    out.body = std::move(t.refused_body);
    return out;
  }
  // No status line was received; kind keeps its initial value, transport.
  if (status == 0) {
    out.error = text;
    return out;
  }
  out.kind = HttpOutcome::Kind::answered;
  out.status = status;
  out.content_range = std::move(t.content_range);
  // Returning 0 from on_data makes libcurl report CURLE_WRITE_ERROR. With abandoned set that was a
  // deliberate stop, so it does not count as a failed body.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.abandoned)) {
    out.body_failed = true;
    out.error = text;
  }
  return out;
}

}  // namespace endpoint_daemon::pull
