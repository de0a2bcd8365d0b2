/*
 * Sends HTTP requests through libcurl and hands back either a live Stream or a whole Response.
 * Both Stream::open and fetch go through follow, which asks the request's admit callback about the
 * URL before each hop, and start_hop, which runs that hop until its head is in. A hop lives in a
 * heap-held Impl that libcurl's callbacks fill and step drains. Nothing runs in the background:
 * the transfer advances only inside pump, so a caller that stops calling next also stops the
 * transfer. The two encoders at the end build URL parts and form bodies without touching libcurl.
 */
#include "server_core/outbound.hpp"

#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace server_core::outbound {
namespace {

// Above this much unread body the transfer pauses until the caller reads.
constexpr std::size_t kPauseAt = 256 * 1024;

// libcurl's global setup has to come before the first handle. call_once lets several threads make
// their first request at once: one runs the setup and the rest wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// The first match wins when a name repeats. The pointer leads into the given vector, so it lasts
// only while that vector is unchanged; null means the header is absent.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) noexcept {
  for (const auto& h : headers)
    if (shared_types::text::equal_ascii_nocase(h.name, name)) return &h.value;
  return nullptr;
}

// Strips CR and LF only at the back, because libcurl hands over header lines with their line
// ending. The result is a view into the argument and must not outlive it.
std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Other 3xx codes, such as 304, are ordinary answers here and go back to the caller.
bool redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// One hop's transfer inside a multi handle: the head as it came, the body
// bytes not yet handed out, and whether the transfer has finished.
struct Stream::Impl {
  std::unique_ptr<CURLM, CurlMultiDeleter> multi;
  std::unique_ptr<CURL, CurlEasyDeleter> easy;
  // libcurl keeps pointers to both lists instead of copying them, so they have to live as long as
  // the transfer does.
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  std::unique_ptr<curl_slist, SlistDeleter> pins;
  // libcurl writes into this buffer, and its callbacks hold the address of the Impl. That is why
  // the struct is neither copied nor moved, only the unique_ptr to it.
  char error[CURL_ERROR_SIZE] = {};

  long status = 0;
  std::vector<Header> headers;
  bool head_done = false;
  std::string pending;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Runs before the members are destroyed, so the easy handle has left the multi handle before
  // either is cleaned up.
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  // Hands out buffered bytes before it reports an end or a failure, so what arrived ahead of an
  // error still reaches the caller. The network is touched only when the buffer is empty. On
  // failed, out carries the error text instead of body bytes.
  Stream::Step step(std::string& out, std::chrono::milliseconds wait) {
    out.clear();
    if (pending.empty() && !done) pump(wait);
    if (!pending.empty()) {
      out.swap(pending);
      if (paused) {
        // Cleared before the call because curl_easy_pause may deliver the held data at once
        // through on_data, which can set the flag again; clearing it afterwards would lose that
        // second pause.
        paused = false;
        curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      }
      return Stream::Step::data;
    }
    if (!done) return Stream::Step::idle;
    if (result == CURLE_OK) return Stream::Step::end;
    out = error_text();
    return Stream::Step::failed;
  }

  // Called by libcurl once for each header line, status lines included. Returning anything but the
  // full size would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    const std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
      // A new answer (an interim 1xx came before): start its head afresh.
      self->headers.clear();
      self->head_done = false;
      // For "HTTP/1.1 200 OK" the space is at index 8, the three characters from index 9 are
      // "200", and the status becomes 200. A status line without a space gives 0.
      const auto space = line.find(' ');
      self->status = space == std::string_view::npos
                         ? 0
                         : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (trim_ows(line).empty()) {
      // The blank line after an interim 1xx does not finish the head, so the wait in start_hop
      // goes on until the final answer's head.
      if (self->status >= 200) self->head_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self->headers.push_back(
          {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return size * n;
  }

  // The limit is checked before appending, so pending may pass kPauseAt by up to one chunk. A
  // paused chunk is not consumed: libcurl keeps it and delivers it again after step unpauses.
  static std::size_t on_data(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (self->pending.size() >= kPauseAt) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.append(data, size * n);
    return size * n;
  }

  // Runs the transfer, waiting at most `wait` for the sockets.
  void pump(std::chrono::milliseconds wait) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    // The wait is skipped when the first perform has already finished the transfer; otherwise poll
    // returns on socket activity or when the time is up, and the second perform handles what came
    // in.
    if (!done && running > 0) {
      int fds = 0;
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)), &fds);
      curl_multi_perform(multi.get(), &running);
    }
    int left = 0;
    // The result of a finished transfer arrives only as a message in this queue, so done and
    // result are set here and nowhere else.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  // libcurl's detailed message if it wrote one, else the generic text for the result code.
  std::string error_text() const {
    if (error[0] != '\0') return error;
    return curl_easy_strerror(result);
  }
};

namespace {

struct Hop {
  std::unique_ptr<Stream::Impl> impl;
  std::optional<std::string> redirect;  // the absolute target of a 3xx
};

// Starts one request and returns once its head is complete; the body may still be under way in the
// returned Impl. An early error return drops the Impl, and with it the handles and lists.
tl::expected<Hop, Error> start_hop(const state::HttpClient& client, const Request& request, const std::string& url,
                                   const Admission& admission, std::chrono::steady_clock::time_point deadline,
                                   bool has_deadline) {
  global_init();
  auto impl = std::make_unique<Stream::Impl>();
  impl->multi.reset(curl_multi_init());
  impl->easy.reset(curl_easy_init());
  if (!impl->multi || !impl->easy) return tl::unexpected(Error{Error::Kind::transport, "libcurl не поднялся"});
  CURL* c = impl->easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to follow, so that each new target passes through admit before anything
  // connects to it.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl->error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Stream::Impl::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, impl.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Stream::Impl::on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, impl.get());
  // A POST goes out with an explicitly empty body; without these fields libcurl would try to read
  // one through its read callback. The literal is not copied by libcurl, but it has static
  // lifetime.
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (has_deadline) {
    // The deadline is shared by the whole redirect chain: with a 5000 ms timeout and 3000 ms spent
    // on the first hop, the second gets 2000 ms. Zero must not reach libcurl, where it means no
    // limit, hence the return just below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) return tl::unexpected(Error{Error::Kind::timeout, "время запроса вышло"});
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  impl->header_list.reset(list);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_slist* pins = nullptr;
  for (const auto& p : admission.pins) pins = curl_slist_append(pins, p.c_str());
  impl->pins.reset(pins);
  // The pins preload this handle's name lookup, so a pinned host is reached at the addresses that
  // admission supplied and not through a fresh lookup.
  if (pins) curl_easy_setopt(c, CURLOPT_RESOLVE, pins);
  curl_multi_add_handle(impl->multi.get(), c);

  // Until the head of the answer is in, or the transfer ended without one.
  const auto head_by = std::chrono::steady_clock::now() + request.head_timeout;
  while (!impl->head_done && !impl->done) {
    if (request.abandoned && request.abandoned())
      return tl::unexpected(Error{Error::Kind::abandoned, "запрос оставлен до ответа"});
    if (request.head_timeout.count() > 0 && std::chrono::steady_clock::now() >= head_by)
      return tl::unexpected(
          Error{Error::Kind::timeout, "ответ не начался за " + std::to_string(request.head_timeout.count()) + " мс"});
    // Short slices keep the abandoned callback and head_timeout checked about every 100 ms even
    // when the server is silent. A head_timeout of zero turns that limit off.
    impl->pump(std::chrono::milliseconds(100));
  }
  // A complete head wins even if the transfer has failed since; that failure then shows up in
  // step.
  if (!impl->head_done) {
    const auto kind = impl->result == CURLE_OPERATION_TIMEDOUT ? Error::Kind::timeout : Error::Kind::transport;
    return tl::unexpected(Error{kind, impl->error_text()});
  }
  Hop hop;
  if (redirect_status(impl->status) && find_header(impl->headers, "location")) {
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    if (target) hop.redirect = std::string(target);
  }
  hop.impl = std::move(impl);
  return hop;
}

// Loops over hops until one is not a redirect, and returns that one. The admission is made anew
// for each URL, so pins from one hop do not carry over to the next.
tl::expected<std::unique_ptr<Stream::Impl>, Error> follow(const state::HttpClient& client, const Request& request) {
  const bool has_deadline = request.timeout.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  for (int hops = 0;; ++hops) {
    Admission admission;
    if (request.admit) {
      auto admitted = request.admit(url);
      if (!admitted) return tl::unexpected(Error{Error::Kind::refused, std::move(admitted.error().message)});
      admission = std::move(*admitted);
    }
    auto hop = start_hop(client, request, url, admission, deadline, has_deadline);
    if (!hop) return shared_types::forward_error(hop);
    if (!hop->redirect) return std::move(hop->impl);
    // With max_redirects of 2, redirects at hops 0 and 1 are followed and one at hop 2 is the
    // error, so at most three requests go out. With 0 the first redirect already fails.
    if (hops >= request.max_redirects)
      return tl::unexpected(Error{Error::Kind::too_many_redirects, "слишком много перенаправлений"});
    url = std::move(*hop->redirect);
  }
}

}  // namespace

const std::string* Response::header(std::string_view name) const noexcept { return find_header(headers, name); }

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// destroy it. A moved-from Stream holds no Impl, and its other methods must not be called.
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

tl::expected<Stream, Error> Stream::open(const state::HttpClient& client, Request request) {
  auto impl = follow(client, request);
  if (!impl) return shared_types::forward_error(impl);
  return Stream(std::move(*impl));
}

long Stream::status() const noexcept { return impl_->status; }
const std::vector<Header>& Stream::headers() const noexcept { return impl_->headers; }
const std::string* Stream::header(std::string_view name) const noexcept { return find_header(impl_->headers, name); }

Stream::Step Stream::next(std::string& out, std::chrono::milliseconds wait) { return impl_->step(out, wait); }

// Collects the whole body by calling step until it ends or fails. Idle only means that nothing
// came within 100 ms, so the loop goes round again.
tl::expected<Response, Error> fetch(const state::HttpClient& client, const Request& request) {
  auto impl = follow(client, request);
  if (!impl) return shared_types::forward_error(impl);
  auto& transfer = **impl;
  Response response;
  response.status = transfer.status;
  response.headers = transfer.headers;
  std::string piece;
  for (;;) {
    switch (transfer.step(piece, std::chrono::milliseconds(100))) {
      case Stream::Step::data:
        // Checked before the append, so the collected body does not grow past max_body; a body of
        // exactly that size is accepted.
        if (response.body.size() + piece.size() > request.max_body)
          return tl::unexpected(
              Error{Error::Kind::too_large, "тело ответа больше " + std::to_string(request.max_body) + " байт"});
        response.body += piece;
        break;
      case Stream::Step::idle: break;
      case Stream::Step::end: return response;
      case Stream::Step::failed: {
        const bool timeout = transfer.result == CURLE_OPERATION_TIMEDOUT;
        return tl::unexpected(Error{timeout ? Error::Kind::timeout : Error::Kind::transport, piece});
      }
    }
  }
}

// Keeps the unreserved characters of a URL and percent-encodes each other byte, so a slash cannot
// split the segment: "a/b" becomes "a%2Fb".
std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a signed char of 0x80 or above would give a negative index into kHex. UTF-8
  // text is encoded byte by byte: C3 A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The URL standard's form serializer: letters, digits and *-._ as they are,
  // space as '+', every other byte percent-encoded.
  const auto encode = [](std::string& out, std::string_view text) {
    for (unsigned char c : text) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                         c == '-' || c == '.' || c == '_';
      if (plain) {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each written pair leaves at least "=", so a non-empty out marks a later pair even after an
    // empty key and value. The pairs a, "1 2" and b, "~" give "a=1+2&b=%7E".
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

}  // namespace server_core::outbound
