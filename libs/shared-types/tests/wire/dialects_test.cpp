// The wire types through their one reader and one writer, in both
// dialects: what the endpoint protocol and the server's API each read and
// wrote before the two copies of these types became one. A row gives the
// input, then the protocol's result and the API's: "+" and the text written
// back, or "-" and the reader's message.

#include "shared_types/wire/dsp.hpp"
#include "shared_types/wire/output.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace wire = shared_types::wire;
using wire::FloatForm;

namespace {

// Serves the types that append_json takes directly. run calls write by one name and lets T choose
// the overload: for a vector of nodes this template and the function below match equally well, and
// the plain function then wins over the template.
template <class T>
void write(std::string& out, const T& v, FloatForm form) {
  wire::append_json(out, v, form);
}

// A chain is a bare JSON array with no struct around it, so the brackets and commas are added here
// and each node is left to append_json. Keep this overload above run: the name write is looked up
// where run is defined, and the later lookup by argument types covers the namespaces of those
// types, not this unnamed one. Declared below run, it would be passed over and the template would
// take the chain.
void write(std::string& out, const std::vector<wire::DspNode>& chain, FloatForm form) {
  out += '[';
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // The comma goes before each node except the first, so an empty chain gives [] and two nodes
    // are parted by one comma with none trailing.
    if (i) out += ',';
    // The form is handed on unchanged, so the numbers in every node follow the same dialect: a
    // node with gainDb 3.5 and panDb 0 shows 3.5 and 0.0 for the protocol, 3.5 and 0 for the API.
    wire::append_json(out, chain[i], form);
  }
  out += ']';
}

using Run = std::string (*)(std::string_view, json_decode::ReadOptions, FloatForm);

// Takes one input through a read and a write and folds either outcome into one string, so a row
// can expect success or failure through the same comparison. T is absent from the signature, which
// is what lets every instantiation be stored as a Run. For Upsample, {"hz":352800} comes back as
// +{"hz":352800,"filter":"soft"} with the default filled in, while {"filter":"long"} comes back as
// - and the message about the missing hz.
template <class T>
std::string run(std::string_view input, json_decode::ReadOptions options, FloatForm form) {
  // The options steer only the reading and the form only the writing. Nothing here ties the two
  // together, so the caller has to pass the pair that belongs to one dialect.
  auto v = json_decode::decode_body<T>(input, options);
  // The message already carries the path to the bad value and its position, for example bands[0].q
  // and column 55, so only the sign is added. Returning here also keeps *v from being used when
  // there is no value.
  if (!v) return "-" + v.error().message();
  // The sign has to be in place before write is called, because the writers add to the end of the
  // string and do not replace it.
  std::string out = "+";
  write(out, *v, form);
  return out;
}

// Gives each instantiation of run a short name, so that rows for different types fit in one array
// of the same row type. A further wire type needs its own constant here, and also its own write
// overload if append_json does not accept it directly.
struct Wire {
  // These rows cover a struct without defaults: each of the four members must be present, and the
  // array form must have all four elements. Unknown keys such as "extra" are skipped, but a
  // repeated key is refused even when both values are equal. Integers must be written as integers
  // and fit their type, so 44100.0 and 4294967296 fail for rate while 4294967295 passes. An enum
  // may also be given as an object with one key and a null value: {"dsd":null} reads as dsd and is
  // written back as a plain string.
  static constexpr Run audio_format = run<wire::AudioFormat>;
  // hz is required and filter falls back to soft, so the array form may stop after one element:
  // [705600] passes. Leaving filter out is not the same as giving null, which is refused. That
  // error is placed at column 18, the first letter of null, whereas other rejected values are
  // reported at their last character: in {"hz":"1"} the closing quote is column 9.
  static constexpr Run upsample = run<wire::Upsample>;
  // Has the same shape as the upsampling rows, with order required and filter defaulting to soft.
  // The keys may come in either order, but the writer has a fixed one:
  // {"filter":"transparent","order":128} comes back with order first.
  static constexpr Run pcm_to_dsd = run<wire::PcmToDsd>;
  // Only name and description are required. Null counts as absent for driver alone; for name, api,
  // isDefault and openModes it is an error. The writer leaves out a missing driver and empty
  // lists, so "openModes":[] does not come back, while api and isDefault are written even at their
  // defaults. Lists keep their order and their duplicates. The array form may stop anywhere after
  // the second element, and an eighth element is reported as trailing characters at its own
  // position, column 52.
  static constexpr Run output_info = run<wire::OutputInfo>;
  // This type shows most of the differences between the dialects, since three of its members are
  // 32-bit floats. 3.4028235e38 still rounds to the largest float and passes in both, but
  // 3.4028236e38 rounds past it: the protocol reads it and writes null, the API refuses it. 1e400
  // does not even fit a double and is refused by both, and 1e-50 quietly becomes zero in both. In
  // the array form four elements are enough because enabled defaults to true, although the length
  // error names the full count of five.
  static constexpr Run eq_band = run<wire::EqBand>;
  // Every member has a default, so {} and [] both read as a full set, with crossfeedDb at -60 and
  // the other numbers at 0. Unlike the lists of an output, bands is written even when empty.
  // Errors inside a band carry its index: a second band without q is reported under bands[1], and
  // an oversized q in the first under bands[0].q. The array form takes up to nine elements, and a
  // tenth is trailing characters.
  static constexpr Run dsp_params = run<wire::DspParams>;
  // The default for crossfeedDb depends on whether params was given at all. Without params it is
  // 0, but with params present, even as {}, it is -60, the value the params reader fills in. The
  // array form follows the same rule: ["limiter","l"] gives 0 and ["balance","b",false,[2]] gives
  // -60. Folding the two defaults into one would break rows of both kinds. Null for params is an
  // error and does not count as absent.
  static constexpr Run dsp_node = run<wire::DspNode>;
  // The whole chain succeeds or fails together: one good node followed by the number 1 yields only
  // the error for [1]. Reading stops at the first fault, so for the API a node with gainDb 3.5e38
  // and panDb -1e39 reports gainDb alone, while the protocol accepts both and writes null twice.
  // An object in place of the array is refused at column 0, before anything has been consumed.
  static constexpr Run dsp_chain = run<std::vector<wire::DspNode>>;
};

// Rows are filled by position, and three of the four members have the same type, so swapping the
// two expected texts compiles and shows up only in rows where the dialects differ. The views point
// into string literals, which last for the whole program, so the rows own no text.
struct Case {
  // Holds the type of the row in the form of a function, so the loop can treat rows for different
  // types alike.
  Run run;
  // Passed to the reader exactly as written. The messages count columns, so any edit to an input
  // that ends in an error may also move the expected column: one more digit in the rate of the
  // "bits":256 row would turn column 24 into 25.
  std::string_view input;
  // Whole floats keep a decimal part here, so 1000 is written as 1000.0, and exponents have no
  // leading zero, as in 1.5e-7. A number too large for a 32-bit float is not an error in this
  // dialect: it is read and then written as null, which means that such a value does not survive
  // the round trip.
  std::string_view protocol;
  // Whole floats are written without a decimal part, so 1000 stays 1000, and exponents have at
  // least two digits, as in 1.5e-07. The switch to exponents also comes at other sizes: 1e12 is
  // 1e+12 here but 1000000000000.0 for the protocol, and 0.000001 there is 1e-06 here. The input
  // 123456789 is stored as the nearest float, 123456792, and is written in full here, while the
  // protocol writes 123456790.0.
  std::string_view api;
};

}  // namespace

// Pins the exact text of both dialects, messages and columns included, so a change in wording, key
// order, defaults or number format fails here even if the result would still be valid JSON with
// the same meaning. Where the two expected texts of a row are equal, that equality is checked as
// well: such a row fails if only one dialect changes.
TEST(WireTypes, BothDialectsReadAndWriteAsTheirOldCopiesDid) {
  // Rows are grouped by type, and the length of the array follows from them, so a row can be added
  // without touching a count. Where a type has array-form rows, they pin its member order, because
  // the elements are matched by position. In the messages a missing member is placed at the
  // closing brace and a duplicate at the end of the repeated key: the second "rate" ends at column
  // 20.
  const Case cases[] =
      {
          {Wire::audio_format, R"~({"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(+{"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(+{"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"})~"},
          {Wire::audio_format, R"~({"sampleFormat":"dsd","channels":2,"bits":1,"rate":2822400,"extra":{"a":[1]}})~",
           R"~(+{"rate":2822400,"bits":1,"channels":2,"sampleFormat":"dsd"})~",
           R"~(+{"rate":2822400,"bits":1,"channels":2,"sampleFormat":"dsd"})~"},
          {Wire::audio_format, R"~({"rate":44100,"bits":16,"channels":2,"sampleFormat":"I16"})~",
           R"~(-sampleFormat: unknown variant `I16`, expected `pcm` or `dsd` at line 1 column 57)~",
           R"~(-sampleFormat: unknown variant `I16`, expected `pcm` or `dsd` at line 1 column 57)~"},
          {Wire::audio_format, R"~({"rate":44100,"bits":16,"channels":2,"sampleFormat":"PCM"})~",
           R"~(-sampleFormat: unknown variant `PCM`, expected `pcm` or `dsd` at line 1 column 57)~",
           R"~(-sampleFormat: unknown variant `PCM`, expected `pcm` or `dsd` at line 1 column 57)~"},
          {Wire::audio_format, R"~({"rate":44100,"bits":256,"channels":2,"sampleFormat":"pcm"})~",
           R"~(-bits: invalid value: integer `256`, expected u8 at line 1 column 24)~",
           R"~(-bits: invalid value: integer `256`, expected u8 at line 1 column 24)~"},
          {Wire::audio_format, R"~({"rate":-1,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(-rate: invalid value: integer `-1`, expected u32 at line 1 column 10)~",
           R"~(-rate: invalid value: integer `-1`, expected u32 at line 1 column 10)~"},
          {Wire::audio_format, R"~({"rate":44100.0,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(-rate: invalid type: floating point `44100.0`, expected u32 at line 1 column 15)~",
           R"~(-rate: invalid type: floating point `44100.0`, expected u32 at line 1 column 15)~"},
          {Wire::audio_format, R"~({"rate":4294967296,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(-rate: invalid value: integer `4294967296`, expected u32 at line 1 column 18)~",
           R"~(-rate: invalid value: integer `4294967296`, expected u32 at line 1 column 18)~"},
          {Wire::audio_format, R"~({"rate":4294967295,"bits":255,"channels":0,"sampleFormat":{"dsd":null}})~",
           R"~(+{"rate":4294967295,"bits":255,"channels":0,"sampleFormat":"dsd"})~",
           R"~(+{"rate":4294967295,"bits":255,"channels":0,"sampleFormat":"dsd"})~"},
          {Wire::audio_format, R"~({"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(-missing field `rate` at line 1 column 45)~", R"~(-missing field `rate` at line 1 column 45)~"},
          {Wire::audio_format, R"~({"rate":44100,"sampleFormat":"pcm"})~",
           R"~(-missing field `bits` at line 1 column 35)~", R"~(-missing field `bits` at line 1 column 35)~"},
          {Wire::audio_format, R"~({"rate":44100,"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(-duplicate field `rate` at line 1 column 20)~", R"~(-duplicate field `rate` at line 1 column 20)~"},
          {Wire::audio_format, R"~([44100,16,2,"pcm"])~",
           R"~(+{"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"})~",
           R"~(+{"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"})~"},
          {Wire::audio_format, R"~([44100,16,2])~",
           R"~(-invalid length 3, expected struct AudioFormat with 4 elements at line 1 column 12)~",
           R"~(-invalid length 3, expected struct AudioFormat with 4 elements at line 1 column 12)~"},
          {Wire::audio_format, R"~(null)~", R"~(-invalid type: null, expected struct AudioFormat at line 1 column 4)~",
           R"~(-invalid type: null, expected struct AudioFormat at line 1 column 4)~"},
          {Wire::upsample, R"~({"hz":352800})~", R"~(+{"hz":352800,"filter":"soft"})~",
           R"~(+{"hz":352800,"filter":"soft"})~"},
          {Wire::upsample, R"~({"filter":"long"})~", R"~(-missing field `hz` at line 1 column 17)~",
           R"~(-missing field `hz` at line 1 column 17)~"},
          {Wire::upsample, R"~({"hz":705600,"filter":"heavy"})~", R"~(+{"hz":705600,"filter":"heavy"})~",
           R"~(+{"hz":705600,"filter":"heavy"})~"},
          {Wire::upsample, R"~({"hz":1,"filter":null})~", R"~(-filter: expected value at line 1 column 18)~",
           R"~(-filter: expected value at line 1 column 18)~"},
          {Wire::upsample, R"~({"hz":1,"filter":"Long"})~",
           R"~(-filter: unknown variant `Long`, expected one of `soft`, `transparent`, `long`, `heavy`, `extreme` at line 1 column 23)~",
           R"~(-filter: unknown variant `Long`, expected one of `soft`, `transparent`, `long`, `heavy`, `extreme` at line 1 column 23)~"},
          {Wire::upsample, R"~([705600,"extreme"])~", R"~(+{"hz":705600,"filter":"extreme"})~",
           R"~(+{"hz":705600,"filter":"extreme"})~"},
          {Wire::upsample, R"~([705600])~", R"~(+{"hz":705600,"filter":"soft"})~",
           R"~(+{"hz":705600,"filter":"soft"})~"},
          {Wire::upsample, R"~({"hz":4294967296})~",
           R"~(-hz: invalid value: integer `4294967296`, expected u32 at line 1 column 16)~",
           R"~(-hz: invalid value: integer `4294967296`, expected u32 at line 1 column 16)~"},
          {Wire::upsample, R"~({"hz":"1"})~", R"~(-hz: invalid type: string "1", expected u32 at line 1 column 9)~",
           R"~(-hz: invalid type: string "1", expected u32 at line 1 column 9)~"},
          {Wire::pcm_to_dsd, R"~({"order":64,"filter":"soft"})~", R"~(+{"order":64,"filter":"soft"})~",
           R"~(+{"order":64,"filter":"soft"})~"},
          {Wire::pcm_to_dsd, R"~({"filter":"transparent","order":128})~", R"~(+{"order":128,"filter":"transparent"})~",
           R"~(+{"order":128,"filter":"transparent"})~"},
          {Wire::pcm_to_dsd, R"~({"order":256})~", R"~(+{"order":256,"filter":"soft"})~",
           R"~(+{"order":256,"filter":"soft"})~"},
          {Wire::pcm_to_dsd, R"~({"order":-1})~",
           R"~(-order: invalid value: integer `-1`, expected u32 at line 1 column 11)~",
           R"~(-order: invalid value: integer `-1`, expected u32 at line 1 column 11)~"},
          {Wire::pcm_to_dsd, R"~({"filter":"soft"})~", R"~(-missing field `order` at line 1 column 17)~",
           R"~(-missing field `order` at line 1 column 17)~"},
          {Wire::pcm_to_dsd, R"~({"order":64,"filter":{"long":null}})~", R"~(+{"order":64,"filter":"long"})~",
           R"~(+{"order":64,"filter":"long"})~"},
          {Wire::output_info, R"~({"name":"a","description":""})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false})~"},
          {Wire::output_info, R"~({"name":"a","description":"","driver":null})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false})~"},
          {Wire::output_info, R"~({"name":"a"})~", R"~(-missing field `description` at line 1 column 12)~",
           R"~(-missing field `description` at line 1 column 12)~"},
          {Wire::output_info, R"~({"description":"d"})~", R"~(-missing field `name` at line 1 column 19)~",
           R"~(-missing field `name` at line 1 column 19)~"},
          {Wire::output_info, R"~({"name":"a","description":"","openModes":null})~",
           R"~(-openModes: invalid type: null, expected a sequence at line 1 column 45)~",
           R"~(-openModes: invalid type: null, expected a sequence at line 1 column 45)~"},
          {Wire::output_info, R"~({"name":"a","description":"","api":null})~",
           R"~(-api: expected value at line 1 column 36)~", R"~(-api: expected value at line 1 column 36)~"},
          {Wire::output_info, R"~({"name":"a","description":"","isDefault":null})~",
           R"~(-isDefault: invalid type: null, expected a boolean at line 1 column 45)~",
           R"~(-isDefault: invalid type: null, expected a boolean at line 1 column 45)~"},
          {Wire::output_info, R"~({"name":null,"description":""})~",
           R"~(-name: invalid type: null, expected a string at line 1 column 12)~",
           R"~(-name: invalid type: null, expected a string at line 1 column 12)~"},
          {Wire::output_info, R"~({"name":"a","description":"","openModes":["shared","Exclusive"]})~",
           R"~(-openModes[1]: unknown variant `Exclusive`, expected `shared` or `exclusive` at line 1 column 62)~",
           R"~(-openModes[1]: unknown variant `Exclusive`, expected `shared` or `exclusive` at line 1 column 62)~"},
          {Wire::output_info, R"~({"name":"a","description":"","openModes":["exclusive","shared","exclusive"]})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false,"openModes":["exclusive","shared","exclusive"]})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false,"openModes":["exclusive","shared","exclusive"]})~"},
          {Wire::output_info, R"~({"name":"a","description":"","openModes":[{"shared":null}]})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false,"openModes":["shared"]})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false,"openModes":["shared"]})~"},
          {Wire::output_info, R"~({"name":"a","description":"","openModes":[{"shared":true}]})~",
           R"~(-openModes[0].shared: invalid type: boolean `true`, expected unit at line 1 column 56)~",
           R"~(-openModes[0].shared: invalid type: boolean `true`, expected unit at line 1 column 56)~"},
          {Wire::output_info, R"~({"name":"a","description":"","api":"Host"})~",
           R"~(-api: unknown variant `Host`, expected `host` or `native` at line 1 column 41)~",
           R"~(-api: unknown variant `Host`, expected `host` or `native` at line 1 column 41)~"},
          {Wire::output_info, R"~({"name":"a","description":"","driver":"ALSA"})~",
           R"~(-driver: unknown variant `ALSA`, expected one of `wasapi`, `asio`, `alsa` at line 1 column 44)~",
           R"~(-driver: unknown variant `ALSA`, expected one of `wasapi`, `asio`, `alsa` at line 1 column 44)~"},
          {Wire::output_info, R"~({"name":"a","description":"","driver":"coreaudio"})~",
           R"~(-driver: unknown variant `coreaudio`, expected one of `wasapi`, `asio`, `alsa` at line 1 column 49)~",
           R"~(-driver: unknown variant `coreaudio`, expected one of `wasapi`, `asio`, `alsa` at line 1 column 49)~"},
          {Wire::output_info,
           R"~({"name":"Speakers \"1\"","description":"Ёж\u0001/","api":"native","driver":"asio","isDefault":true,"openModes":["exclusive"],"dsdStrategies":["native","dop","pcm"],"x":1})~",
           R"~(+{"name":"Speakers \"1\"","description":"Ёж\u0001/","api":"native","driver":"asio","isDefault":true,"openModes":["exclusive"],"dsdStrategies":["native","dop","pcm"]})~",
           R"~(+{"name":"Speakers \"1\"","description":"Ёж\u0001/","api":"native","driver":"asio","isDefault":true,"openModes":["exclusive"],"dsdStrategies":["native","dop","pcm"]})~"},
          {Wire::output_info, R"~({"name":"a","description":"","openModes":[],"dsdStrategies":[]})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false})~",
           R"~(+{"name":"a","description":"","api":"host","isDefault":false})~"},
          {Wire::output_info, R"~({"name":"a","description":"","name":"b"})~",
           R"~(-duplicate field `name` at line 1 column 35)~", R"~(-duplicate field `name` at line 1 column 35)~"},
          // The protocol's reader used to refuse these two: it required the
          // array form to reach driver, although driver has a default.
          {Wire::output_info, R"~(["a","b"])~", R"~(+{"name":"a","description":"b","api":"host","isDefault":false})~",
           R"~(+{"name":"a","description":"b","api":"host","isDefault":false})~"},
          {Wire::output_info, R"~(["a","b","host"])~",
           R"~(+{"name":"a","description":"b","api":"host","isDefault":false})~",
           R"~(+{"name":"a","description":"b","api":"host","isDefault":false})~"},
          {Wire::output_info, R"~(["a","b","host",null])~",
           R"~(+{"name":"a","description":"b","api":"host","isDefault":false})~",
           R"~(+{"name":"a","description":"b","api":"host","isDefault":false})~"},
          {Wire::output_info, R"~(["a","b","native","wasapi",true,["shared"],["dop"]])~",
           R"~(+{"name":"a","description":"b","api":"native","driver":"wasapi","isDefault":true,"openModes":["shared"],"dsdStrategies":["dop"]})~",
           R"~(+{"name":"a","description":"b","api":"native","driver":"wasapi","isDefault":true,"openModes":["shared"],"dsdStrategies":["dop"]})~"},
          {Wire::output_info, R"~(["a","b","native","wasapi",true,["shared"],["dop"],1])~",
           R"~(-trailing characters at line 1 column 52)~", R"~(-trailing characters at line 1 column 52)~"},
          {Wire::eq_band, R"~({"kind":"peak","freqHz":1000,"gainDb":3,"q":0.7})~",
           R"~(+{"kind":"peak","freqHz":1000.0,"gainDb":3.0,"q":0.7,"enabled":true})~",
           R"~(+{"kind":"peak","freqHz":1000,"gainDb":3,"q":0.7,"enabled":true})~"},
          {Wire::eq_band, R"~({"kind":"low_shelf","freqHz":100,"gainDb":-3.5,"q":0.71,"enabled":false})~",
           R"~(+{"kind":"low_shelf","freqHz":100.0,"gainDb":-3.5,"q":0.71,"enabled":false})~",
           R"~(+{"kind":"low_shelf","freqHz":100,"gainDb":-3.5,"q":0.71,"enabled":false})~"},
          {Wire::eq_band, R"~({"kind":"peak","freqHz":1000,"gainDb":3,"q":0.7,"enabled":null})~",
           R"~(-enabled: invalid type: null, expected a boolean at line 1 column 62)~",
           R"~(-enabled: invalid type: null, expected a boolean at line 1 column 62)~"},
          {Wire::eq_band, R"~({"kind":"peak","freqHz":1000,"gainDb":3})~",
           R"~(-missing field `q` at line 1 column 40)~", R"~(-missing field `q` at line 1 column 40)~"},
          {Wire::eq_band, R"~({"kind":"peak","freqHz":1000,"gainDb":"3","q":1})~",
           R"~(-gainDb: invalid type: string "3", expected f32 at line 1 column 41)~",
           R"~(-gainDb: invalid type: string "3", expected f32 at line 1 column 41)~"},
          {Wire::eq_band, R"~({"kind":"Peak","freqHz":1000,"gainDb":3,"q":1})~",
           R"~(-kind: unknown variant `Peak`, expected one of `peak`, `low_shelf`, `high_shelf`, `low_pass`, `high_pass`, `notch` at line 1 column 14)~",
           R"~(-kind: unknown variant `Peak`, expected one of `peak`, `low_shelf`, `high_shelf`, `low_pass`, `high_pass`, `notch` at line 1 column 14)~"},
          {Wire::eq_band, R"~({"kind":"lowShelf","freqHz":1000,"gainDb":3,"q":1})~",
           R"~(-kind: unknown variant `lowShelf`, expected one of `peak`, `low_shelf`, `high_shelf`, `low_pass`, `high_pass`, `notch` at line 1 column 18)~",
           R"~(-kind: unknown variant `lowShelf`, expected one of `peak`, `low_shelf`, `high_shelf`, `low_pass`, `high_pass`, `notch` at line 1 column 18)~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1e39,"gainDb":0,"q":1})~",
           R"~(+{"kind":"notch","freqHz":null,"gainDb":0.0,"q":1.0,"enabled":true})~",
           R"~(-freqHz: invalid value: floating point `1e39`, expected f32 at line 1 column 29)~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1,"gainDb":-1e39,"q":1})~",
           R"~(+{"kind":"notch","freqHz":1.0,"gainDb":null,"q":1.0,"enabled":true})~",
           R"~(-gainDb: invalid value: floating point `-1e39`, expected f32 at line 1 column 41)~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1,"gainDb":0,"q":3.4028235e38})~",
           R"~(+{"kind":"notch","freqHz":1.0,"gainDb":0.0,"q":3.4028235e+38,"enabled":true})~",
           R"~(+{"kind":"notch","freqHz":1,"gainDb":0,"q":3.4028235e+38,"enabled":true})~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1,"gainDb":0,"q":3.4028236e38})~",
           R"~(+{"kind":"notch","freqHz":1.0,"gainDb":0.0,"q":null,"enabled":true})~",
           R"~(-q: invalid value: floating point `3.4028236e38`, expected f32 at line 1 column 54)~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1,"gainDb":0,"q":3.5e38})~",
           R"~(+{"kind":"notch","freqHz":1.0,"gainDb":0.0,"q":null,"enabled":true})~",
           R"~(-q: invalid value: floating point `3.5e38`, expected f32 at line 1 column 48)~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1e-50,"gainDb":-0.0,"q":-0})~",
           R"~(+{"kind":"notch","freqHz":0.0,"gainDb":-0.0,"q":0.0,"enabled":true})~",
           R"~(+{"kind":"notch","freqHz":0,"gainDb":-0,"q":0,"enabled":true})~"},
          {Wire::eq_band, R"~({"kind":"high_pass","freqHz":0.1,"gainDb":20000,"q":1.5e-7})~",
           R"~(+{"kind":"high_pass","freqHz":0.1,"gainDb":20000.0,"q":1.5e-7,"enabled":true})~",
           R"~(+{"kind":"high_pass","freqHz":0.1,"gainDb":20000,"q":1.5e-07,"enabled":true})~"},
          {Wire::eq_band, R"~({"kind":"low_pass","freqHz":1e13,"gainDb":123456789,"q":1e12})~",
           R"~(+{"kind":"low_pass","freqHz":1e+13,"gainDb":123456790.0,"q":1000000000000.0,"enabled":true})~",
           R"~(+{"kind":"low_pass","freqHz":1e+13,"gainDb":123456792,"q":1e+12,"enabled":true})~"},
          {Wire::eq_band, R"~({"kind":"high_shelf","freqHz":1e-6,"gainDb":1e-7,"q":0.000123})~",
           R"~(+{"kind":"high_shelf","freqHz":0.000001,"gainDb":1e-7,"q":0.000123,"enabled":true})~",
           R"~(+{"kind":"high_shelf","freqHz":1e-06,"gainDb":1e-07,"q":0.000123,"enabled":true})~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1e308,"gainDb":0,"q":1})~",
           R"~(+{"kind":"notch","freqHz":null,"gainDb":0.0,"q":1.0,"enabled":true})~",
           R"~(-freqHz: invalid value: floating point `1e308`, expected f32 at line 1 column 30)~"},
          {Wire::eq_band, R"~({"kind":"notch","freqHz":1e400,"gainDb":0,"q":1})~",
           R"~(-freqHz: number out of range at line 1 column 30)~",
           R"~(-freqHz: number out of range at line 1 column 30)~"},
          {Wire::eq_band, R"~(["notch",1,2,3])~",
           R"~(+{"kind":"notch","freqHz":1.0,"gainDb":2.0,"q":3.0,"enabled":true})~",
           R"~(+{"kind":"notch","freqHz":1,"gainDb":2,"q":3,"enabled":true})~"},
          {Wire::eq_band, R"~(["notch",1,2])~",
           R"~(-invalid length 3, expected struct EqBand with 5 elements at line 1 column 13)~",
           R"~(-invalid length 3, expected struct EqBand with 5 elements at line 1 column 13)~"},
          {Wire::eq_band, R"~(["notch",1,2,3,false,0])~", R"~(-trailing characters at line 1 column 22)~",
           R"~(-trailing characters at line 1 column 22)~"},
          {Wire::dsp_params, R"~({})~",
           R"~(+{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(+{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0})~"},
          {Wire::dsp_params, R"~({"gainDb":3})~",
           R"~(+{"gainDb":3.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(+{"gainDb":3,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0})~"},
          {Wire::dsp_params, R"~({"gainDb":3,"gainDb":3})~", R"~(-duplicate field `gainDb` at line 1 column 20)~",
           R"~(-duplicate field `gainDb` at line 1 column 20)~"},
          {Wire::dsp_params, R"~({"crossfeedDb":1e39})~",
           R"~(+{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":null,"crossfeedDelayMs":0.0})~",
           R"~(-crossfeedDb: invalid value: floating point `1e39`, expected f32 at line 1 column 19)~"},
          {Wire::dsp_params, R"~({"crossfeedDelayMs":-1e39,"panDb":2})~",
           R"~(+{"gainDb":0.0,"bands":[],"panDb":2.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":null})~",
           R"~(-crossfeedDelayMs: invalid value: floating point `-1e39`, expected f32 at line 1 column 25)~"},
          {Wire::dsp_params, R"~({"bands":[]})~",
           R"~(+{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(+{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0})~"},
          {Wire::dsp_params, R"~({"bands":null})~",
           R"~(-bands: invalid type: null, expected a sequence at line 1 column 13)~",
           R"~(-bands: invalid type: null, expected a sequence at line 1 column 13)~"},
          {Wire::dsp_params, R"~({"mono":1})~",
           R"~(-mono: invalid type: integer `1`, expected a boolean at line 1 column 9)~",
           R"~(-mono: invalid type: integer `1`, expected a boolean at line 1 column 9)~"},
          {Wire::dsp_params, R"~({"comment":"x","mono":true,"thresholdDb":-1.25,"attackMs":5,"releaseMs":50.5})~",
           R"~(+{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":true,"thresholdDb":-1.25,"attackMs":5.0,"releaseMs":50.5,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(+{"gainDb":0,"bands":[],"panDb":0,"mono":true,"thresholdDb":-1.25,"attackMs":5,"releaseMs":50.5,"crossfeedDb":-60,"crossfeedDelayMs":0})~"},
          {Wire::dsp_params,
           R"~({"bands":[{"kind":"peak","freqHz":1,"gainDb":1,"q":1},{"kind":"peak","freqHz":1,"gainDb":1}]})~",
           R"~(-bands[1]: missing field `q` at line 1 column 91)~",
           R"~(-bands[1]: missing field `q` at line 1 column 91)~"},
          {Wire::dsp_params, R"~({"bands":[{"kind":"peak","freqHz":1,"gainDb":1,"q":1e39}]})~",
           R"~(+{"gainDb":0.0,"bands":[{"kind":"peak","freqHz":1.0,"gainDb":1.0,"q":null,"enabled":true}],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(-bands[0].q: invalid value: floating point `1e39`, expected f32 at line 1 column 55)~"},
          {Wire::dsp_params, R"~([])~",
           R"~(+{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(+{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0})~"},
          {Wire::dsp_params, R"~([1,[],2,true])~",
           R"~(+{"gainDb":1.0,"bands":[],"panDb":2.0,"mono":true,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0})~",
           R"~(+{"gainDb":1,"bands":[],"panDb":2,"mono":true,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0})~"},
          {Wire::dsp_params, R"~([1,[],2,true,3,4,5,6,7])~",
           R"~(+{"gainDb":1.0,"bands":[],"panDb":2.0,"mono":true,"thresholdDb":3.0,"attackMs":4.0,"releaseMs":5.0,"crossfeedDb":6.0,"crossfeedDelayMs":7.0})~",
           R"~(+{"gainDb":1,"bands":[],"panDb":2,"mono":true,"thresholdDb":3,"attackMs":4,"releaseMs":5,"crossfeedDb":6,"crossfeedDelayMs":7})~"},
          {Wire::dsp_params, R"~([1,[],2,true,3,4,5,6,7,8])~", R"~(-trailing characters at line 1 column 24)~",
           R"~(-trailing characters at line 1 column 24)~"},
          {Wire::dsp_node, R"~({"kind":"gain","name":"g"})~",
           R"~(+{"kind":"gain","name":"g","bypass":false,"params":{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":0.0,"crossfeedDelayMs":0.0}})~",
           R"~(+{"kind":"gain","name":"g","bypass":false,"params":{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":0,"crossfeedDelayMs":0}})~"},
          {Wire::dsp_node, R"~({"kind":"eq","name":"","params":{}})~",
           R"~(+{"kind":"eq","name":"","bypass":false,"params":{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}})~",
           R"~(+{"kind":"eq","name":"","bypass":false,"params":{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0}})~"},
          {Wire::dsp_node, R"~({"kind":"gain","name":"g","params":null})~",
           R"~(-params: invalid type: null, expected struct DspParams at line 1 column 39)~",
           R"~(-params: invalid type: null, expected struct DspParams at line 1 column 39)~"},
          {Wire::dsp_node, R"~({"kind":"gain"})~", R"~(-missing field `name` at line 1 column 15)~",
           R"~(-missing field `name` at line 1 column 15)~"},
          {Wire::dsp_node, R"~({"kind":"Gain","name":"g"})~",
           R"~(-kind: unknown variant `Gain`, expected one of `gain`, `eq`, `balance`, `limiter`, `crossfeed` at line 1 column 14)~",
           R"~(-kind: unknown variant `Gain`, expected one of `gain`, `eq`, `balance`, `limiter`, `crossfeed` at line 1 column 14)~"},
          {Wire::dsp_node,
           R"~({"kind":{"crossfeed":null},"name":"c","bypass":true,"params":{"crossfeedDb":-4.5,"crossfeedDelayMs":0.3}})~", R"~(+{"kind":"crossfeed","name":"c","bypass":true,"params":{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-4.5,"crossfeedDelayMs":0.3}})~", R"~(+{"kind":"crossfeed","name":"c","bypass":true,"params":{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-4.5,"crossfeedDelayMs":0.3}})~"},
          {Wire::dsp_node,
           R"~({"kind":"eq","name":"e","params":{"bands":[{"kind":"peak","freqHz":1e39,"gainDb":0,"q":1}]}})~",
           R"~(+{"kind":"eq","name":"e","bypass":false,"params":{"gainDb":0.0,"bands":[{"kind":"peak","freqHz":null,"gainDb":0.0,"q":1.0,"enabled":true}],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}})~",
           R"~(-params.bands[0].freqHz: invalid value: floating point `1e39`, expected f32 at line 1 column 71)~"},
          {Wire::dsp_node, R"~({"kind":"gain","name":"g","params":{"gainDb":1e39}})~",
           R"~(+{"kind":"gain","name":"g","bypass":false,"params":{"gainDb":null,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}})~",
           R"~(-params.gainDb: invalid value: floating point `1e39`, expected f32 at line 1 column 49)~"},
          {Wire::dsp_node, R"~({"kind":"gain","name":"g","bypass":null})~",
           R"~(-bypass: invalid type: null, expected a boolean at line 1 column 39)~",
           R"~(-bypass: invalid type: null, expected a boolean at line 1 column 39)~"},
          {Wire::dsp_node, R"~(["limiter","l"])~",
           R"~(+{"kind":"limiter","name":"l","bypass":false,"params":{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":0.0,"crossfeedDelayMs":0.0}})~",
           R"~(+{"kind":"limiter","name":"l","bypass":false,"params":{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":0,"crossfeedDelayMs":0}})~"},
          {Wire::dsp_node, R"~(["balance","b",false,[2]])~",
           R"~(+{"kind":"balance","name":"b","bypass":false,"params":{"gainDb":2.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}})~",
           R"~(+{"kind":"balance","name":"b","bypass":false,"params":{"gainDb":2,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0}})~"},
          {Wire::dsp_chain, R"~([])~", R"~(+[])~", R"~(+[])~"},
          {Wire::dsp_chain,
           R"~([{"kind":"gain","name":"g","params":{"gainDb":3.5}},{"kind":"eq","name":"e","bypass":true}])~",
           R"~(+[{"kind":"gain","name":"g","bypass":false,"params":{"gainDb":3.5,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}},{"kind":"eq","name":"e","bypass":true,"params":{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":0.0,"crossfeedDelayMs":0.0}}])~",
           R"~(+[{"kind":"gain","name":"g","bypass":false,"params":{"gainDb":3.5,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":-60,"crossfeedDelayMs":0}},{"kind":"eq","name":"e","bypass":true,"params":{"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,"crossfeedDb":0,"crossfeedDelayMs":0}}])~"},
          {Wire::dsp_chain, R"~([{"kind":"gain","name":"g"},1])~",
           R"~(-[1]: invalid type: integer `1`, expected struct DspNode at line 1 column 29)~",
           R"~(-[1]: invalid type: integer `1`, expected struct DspNode at line 1 column 29)~"},
          {Wire::dsp_chain, R"~([{"kind":"gain","name":"g","params":{"gainDb":3.5e38,"panDb":-1e39}}])~",
           R"~(+[{"kind":"gain","name":"g","bypass":false,"params":{"gainDb":null,"bands":[],"panDb":null,"mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}}])~",
           R"~(-[0].params.gainDb: invalid value: floating point `3.5e38`, expected f32 at line 1 column 52)~"},
          {Wire::dsp_chain, R"~({})~", R"~(-invalid type: map, expected a sequence at line 1 column 0)~",
           R"~(-invalid type: map, expected a sequence at line 1 column 0)~"},
      };
  // The expectations do not stop the test, so one run reports every failing row, and both dialects
  // of a row are checked even if the first one fails.
  for (const auto& c : cases) {
    // The reading options and the float form must come from the same dialect. With the API's form
    // here, 1e39 would still be read and written as null, but the 1000 in other rows would lose
    // its .0. The input is printed because a mismatch shows only the two results, and many rows
    // have the same expected text.
    EXPECT_EQ(c.run(c.input, wire::protocol_reading, FloatForm::protocol), c.protocol) << "protocol: " << c.input;
    // Reads the same input afresh instead of reusing the protocol's result, because the dialects
    // already part at the reader: 1e39 is a value for one and an error for the other.
    EXPECT_EQ(c.run(c.input, wire::api_reading, FloatForm::api), c.api) << "api: " << c.input;
  }
}

// Tests the writer alone, starting from a band built in code. JSON has no literal for NaN or
// infinity, and in the table above the API's reader refuses oversized numbers, so its writer is
// not given an infinity there.
TEST(WireTypes, FloatsThatAreNotFiniteAreNullInBothForms) {
  // The three float members receive NaN, infinity and negative infinity in turn, so one band
  // covers each kind of value that is not finite. enabled is set to true explicitly, as nothing
  // passes through the reader that would supply its default.
  wire::EqBand band{wire::EqBandKind::peak, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), true};
  // One expected text can serve both forms because the band holds no finite float. A single finite
  // value such as 1 would be written as 1.0 by one form and as 1 by the other.
  for (auto form : {FloatForm::protocol, FloatForm::api}) {
    // Has to be a new string on each pass: append_json adds to what is already there, so a shared
    // one would hold two objects by the second form.
    std::string out;
    wire::append_json(out, band, form);
    // The members that are not floats are written as usual, so a value that is not finite costs
    // only its own member and the text remains valid JSON. NaN and both infinities all become the
    // same null, so the output no longer tells them apart.
    EXPECT_EQ(out, R"({"kind":"peak","freqHz":null,"gainDb":null,"q":null,"enabled":true})");
  }
}
