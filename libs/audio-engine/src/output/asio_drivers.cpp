/*
 * Finds ASIO drivers in the registry and opens one as an output backend. Discovery reads two
 * places in both registry views, the SOFTWARE\ASIO list and the class ids whose text names ASIO,
 * and merges the records by canonical class id. open() runs discovery again, picks a usable
 * record, enters COM, creates and initialises the driver, and hands it with its stream to
 * make_backend. The COM initialisation is passed along with them: a failure gives it back once the
 * driver is released, a success leaves that to the backend.
 */
#include "audio_engine/output/asio.hpp"
#include "asio_stream.hpp"

#include "shared_types/text.hpp"
#include "platform/path_text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

namespace audio_engine::asio {

namespace {

using shared_types::text::trim;

// Also true for an empty text, which is why canonical_clsid tests the group length beside it.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Server path as registered: a quoted path ends at the closing quote.
std::optional<std::string> server_path(std::string_view raw) {
  std::string_view p = trim(raw);
  if (p.empty()) return std::nullopt;
  if (p.front() == '"') {
    const auto close = p.find('"', 1);
    // An unclosed quote or an empty pair of quotes gives no path, and make_record then drops the
    // driver.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return std::string(p.substr(1, close - 1));
  }
  // Without quotes the whole trimmed text is the path, inner spaces included.
  return std::string(p);
}

// A malformed class id or a missing or blank server path yields no record. A path whose file is
// absent still yields one, with exists false and pe_bits 0, so a later duplicate can replace it in
// merge.
std::optional<AsioDriverRecord> make_record(std::string_view name, std::string_view clsid,
                                            const std::optional<std::string>& description,
                                            const std::optional<std::string>& path) {
  auto id = canonical_clsid(clsid);
  if (!id || !path) return std::nullopt;
  auto file = server_path(*path);
  if (!file) return std::nullopt;
  AsioDriverRecord r;
  r.name = std::string(trim(name));
  r.clsid = *id;
  const std::string_view d = description ? trim(*description) : std::string_view();
  r.description = d.empty() ? r.name : std::string(d);
  r.path = *file;
  // The error_code form keeps a path that cannot be queried from throwing; it counts as not
  // existing.
  std::error_code ec;
  const auto file_path = platform::path_from_utf8(r.path);
  r.exists = std::filesystem::is_regular_file(file_path, ec);
  r.pe_bits = pe_bits(file_path);
  r.pe_known = r.pe_bits != 0;
  return r;
}

std::vector<AsioDriverRecord> registered(Registry& reg, View view) {
  std::vector<AsioDriverRecord> out;
  auto names = reg.subkeys(Hive::LocalMachine, "SOFTWARE\\ASIO", view);
  if (!names) return out;
  for (const auto& name : *names) {
    if (name.empty()) continue;
    const std::string key = fmt::format("SOFTWARE\\ASIO\\{}", name);
    auto clsid = reg.value(Hive::LocalMachine, key, "CLSID", view);
    if (!clsid) continue;
    auto description = reg.value(Hive::LocalMachine, key, "Description", view);
    // The class is looked up under the id exactly as the driver's entry spells it; the canonical
    // form is made later, in make_record.
    auto path = reg.value(Hive::MachineClasses, fmt::format("CLSID\\{}\\InprocServer32", *clsid), "", view);
    if (auto r = make_record(name, *clsid, description, path)) out.push_back(std::move(*r));
  }
  return out;
}

std::vector<AsioDriverRecord> class_scan(Registry& reg, View view) {
  std::vector<AsioDriverRecord> out;
  auto ids = reg.subkeys(Hive::MachineClasses, "CLSID", view);
  if (!ids) return out;
  for (const auto& id : *ids) {
    const std::string key = fmt::format("CLSID\\{}", id);
    auto text = reg.value(Hive::MachineClasses, key, "", view);
    // The class's default text decides whether it is taken and then serves as both name and
    // description.
    if (!text || !names_asio(*text)) continue;
    auto path = reg.value(Hive::MachineClasses, fmt::format("{}\\InprocServer32", key), "", view);
    if (auto r = make_record(*text, id, *text, path)) out.push_back(std::move(*r));
  }
  return out;
}

// One record per class id; a later one replaces the kept one only with a
// better (exists, pe_known) pair, so the 64-bit view wins ties.
void merge(std::vector<AsioDriverRecord>& list, std::vector<AsioDriverRecord> more) {
  for (auto& r : more) {
    // Plain string equality is enough because make_record stores canonical ids. The pairs below
    // compare exists first: a kept (true, false) gives way to (true, true), but a kept (true,
    // false) stays against (false, false).
    auto kept = std::find_if(list.begin(), list.end(), [&](const AsioDriverRecord& k) { return k.clsid == r.clsid; });
    if (kept == list.end())
      list.push_back(std::move(r));
    else if (std::pair(r.exists, r.pe_known) > std::pair(kept->exists, kept->pe_known))
      *kept = std::move(r);
  }
}

// The limit counts bytes and can split a multi-byte character, so open() passes the result through
// lossy_utf8.
std::string first_512_before_nul(const std::string& s) {
  const std::size_t nul = s.find('\0');
  return s.substr(0, std::min<std::size_t>(nul == std::string::npos ? s.size() : nul, 512));
}

}  // namespace

// Gives one spelling per class id, so ids can be compared as text: "
// 0a1b2c3d-0000-1111-2222-abcdefabcdef" becomes "{0A1B2C3D-0000-1111-2222-ABCDEFABCDEF}". Braces
// are optional on input, and a wrong group length or a non-hex character gives nullopt.
std::optional<std::string> canonical_clsid(std::string_view text) {
  std::string_view s = trim(text);
  while (!s.empty() && s.front() == '{') s.remove_prefix(1);
  while (!s.empty() && s.back() == '}') s.remove_suffix(1);
  static constexpr std::size_t kLengths[] = {8, 4, 4, 4, 12};
  std::string out = "{";
  std::size_t at = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    // The last group runs to the end of the text, so a sixth group leaves a dash inside it and
    // fails the length test.
    const std::size_t end = g < 4 ? s.find('-', at) : s.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view group = s.substr(at, end - at);
    if (group.size() != kLengths[g] || !is_hex(group)) return std::nullopt;
    for (char c : group) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += g < 4 ? '-' : '}';
    at = end + 1;
  }
  return out;
}

// Looks for ASIO in any case as a word of its own, where only letters count as part of a word:
// "asio-2 driver" and "ASIO4" match, "Fantasio" and "ASIOs" do not.
bool names_asio(std::string_view text) {
  // Working on code points rather than bytes makes the neighbours tested below whole characters,
  // so a non-ASCII letter next to the word also rules it out.
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < text.size();)
    cps.push_back(static_cast<char32_t>(u_toupper(static_cast<UChar32>(shared_types::text::next_code_point(text, i)))));
  const auto alpha = [](char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; };
  for (std::size_t i = 0; i + 4 <= cps.size(); ++i) {
    if (cps[i] != U'A' || cps[i + 1] != U'S' || cps[i + 2] != U'I' || cps[i + 3] != U'O') continue;
    if (i > 0 && alpha(cps[i - 1])) continue;
    if (i + 4 < cps.size() && alpha(cps[i + 4])) continue;
    return true;
  }
  return false;
}

// Returns 0 for a file that is unreadable, too short, not a PE image or built for another machine;
// make_record takes 0 as unknown.
std::uint8_t pe_bits(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 64> dos{};
  if (!in.read(reinterpret_cast<char*>(dos.data()), 64)) return 0;
  // The PE header's offset is stored little-endian at byte 60: F8 00 00 00 gives 248. The cast on
  // the top byte keeps its shift out of the sign bit of int.
  const std::uint32_t at = dos[60] | (dos[61] << 8) | (dos[62] << 16) | (static_cast<std::uint32_t>(dos[63]) << 24);
  std::array<unsigned char, 6> pe{};
  if (!in.seekg(at) || !in.read(reinterpret_cast<char*>(pe.data()), 6)) return 0;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
  const unsigned machine = pe[4] | (pe[5] << 8);
  if (machine == 0x014C) return 32;
  if (machine == 0x8664 || machine == 0xAA64) return 64;
  return 0;
}

std::vector<AsioDriverRecord> discover_drivers(Registry& registry) {
  std::vector<AsioDriverRecord> list;
  // Within a view the registered entries go in first, so on a tie they keep their own name and
  // description over what the class scan found.
  for (View view : {View::Bits64, View::Bits32}) {
    merge(list, registered(registry, view));
    merge(list, class_scan(registry, view));
  }
  return list;
}

std::vector<AsioDriverRecord> discover_drivers() { return discover_drivers(sim_registry()); }

std::vector<output::OutputDeviceEntry> list_outputs(Registry& registry) {
  std::vector<output::OutputDeviceEntry> out;
  for (const auto& r : discover_drivers(registry))
    if (r.usable())
      out.push_back({r.name,
                     {output::OutputModeCode::Native},
                     {output::DsdStrategy::Pcm, output::DsdStrategy::Dop, output::DsdStrategy::Native},
                     std::string("ASIO"),
                     false});
  return out;
}

std::vector<output::OutputDeviceEntry> list_outputs() { return list_outputs(sim_registry()); }

tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(Registry& registry, ComFactory& com,
                                                                       format::EngineFormat fmt,
                                                                       std::optional<std::string> driver_name) {
  const auto records = discover_drivers(registry);
  // An empty name means no preference, just like an absent one: the first usable driver is taken.
  const bool named = driver_name && !driver_name->empty();
  std::vector<std::string> usable;
  const AsioDriverRecord* picked = nullptr;
  // The loop goes on after a pick, so that a failed search by name can list the usable drivers in
  // its error.
  for (const auto& r : records) {
    if (!r.usable()) continue;
    usable.push_back(r.name);
    if (!picked && (!named || r.name == *driver_name)) picked = &r;
  }
  if (!picked) {
    if (named)
      return tl::unexpected(
          EngineError::coded("asio.driver_not_found", fmt::format("{} / {}", *driver_name, fmt::join(usable, ", "))));
    return tl::unexpected(EngineError::coded("asio.no_driver_in_registry", ""));
  }
  // RPC_E_CHANGED_MODE: COM already runs on this thread in another mode, which is good enough to
  // go on. The step through int32_t keeps the value negative where long has 64 bits.
  constexpr long kChangedMode = static_cast<long>(static_cast<std::int32_t>(0x80010106u));
  const long co = com.co_initialize();
  if (co < 0 && co != kChangedMode) return tl::unexpected(EngineError::coded("asio.com_unavailable", ""));
  // Any non-negative result, S_FALSE included, has to be balanced by one co_uninitialize; the
  // changed-mode result must not be.
  const bool owns_com = co >= 0;
  // Leaves COM, so the driver must be released before this is called; the paths below reset it
  // first.
  const auto fail = [&](EngineError e) {
    if (owns_com) com.co_uninitialize();
    return tl::unexpected(std::move(e));
  };
  auto id = canonical_clsid(picked->clsid);
  if (!id) return fail(EngineError::coded("asio.clsid_invalid", picked->clsid));
  // Starts false because create() may return without writing it, as SimDrivers does for an unknown
  // class.
  bool through_unknown = false;
  auto instance = com.create(*id, &through_unknown);
  if (!instance) return fail(EngineError::coded("asio.instance_not_created", picked->clsid));
  if (through_unknown) {
    instance.reset();
    return fail(EngineError::coded("asio.method_table_unknown", ""));
  }
  std::shared_ptr<Driver> driver(std::move(instance));
  if (!driver->init()) {
    const std::string message(trim(shared_types::text::lossy_utf8(first_512_before_nul(driver->error_message()))));
    driver.reset();
    return fail(EngineError::coded("asio.init_rejected", message));
  }
  auto stream = asio_output::open_stream(driver, fmt);
  if (!stream) {
    // open_stream may have switched the driver to DSD before it failed, so PCM is asked for again
    // before the release.
    asio_output::set_pcm_io_format(*driver);
    driver.reset();
    return fail(stream.error());
  }
  // From here the backend's destructor releases the driver and then leaves COM if owns_com is set.
  return asio_output::make_backend(picked->name, fmt, std::move(*stream), std::move(driver), owns_com, com);
}

tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(format::EngineFormat fmt,
                                                                       std::optional<std::string> driver_name) {
  return open(sim_registry(), sim_drivers(), fmt, std::move(driver_name));
}

}  // namespace audio_engine::asio
