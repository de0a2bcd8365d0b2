// Every failure text of the reader and the record decoder, with its class,
// path and position, as one table.

#include <gtest/gtest.h>

#include <string>

#include "failure_case.hpp"
#include "json_decode/record.hpp"
#include "types.hpp"

namespace {

using json_decode::FailureClass;
using namespace json_test;
using Case = FailureCase;

// Each row hands its body to one of these decoders, a plain function that runs decode_body for one
// type and keeps just the failure, so rows for different types fit one table. LoginRequest serves
// rows that need required members: username and password must be present, while clientAgent and
// audience may be left out. Reading stops at the first failure, so a row has to be well formed up
// to the fault it is about, or an earlier failure would be reported in its place.
const auto login = as<LoginRequest>;
// Widths has one member per number width and a list of texts, and an object may leave members out.
// A row can therefore send a single member, as in {"u8":256}, without a missing field failure
// getting in the way.
const auto widths = as<Widths>;
// Syntax is the class for text that breaks the JSON grammar, and also for a few well-formed
// bodies. An enumeration accepts a string or an object, so null, 1 or ["native"] gives "expected
// value" in this class. A fifth element in the array form of a four-member type gives "trailing
// characters", because the reader wants the closing bracket there.
constexpr auto syntax = FailureClass::syntax;
// Data is the class for a value that is readable JSON but does not fit the type: wrong kind, out
// of range, missing, duplicate or unknown. The class depends on the first fault met, so an unknown
// member of LoginRequest is skipped without a data failure, yet broken JSON inside it still fails
// as syntax.
constexpr auto data = FailureClass::data;

// A message is the member path and a colon, if there is a path, then the text and the position.
// For a value of the wrong type or range the column is that of its last character: in {"u8":256}
// the digits fill columns 7 to 9, so the failure is at column 9. A missing field is reported at
// the closing brace and a duplicate at the end of the second key, both without a path. Column 0
// means that nothing on that line has been read, as for an empty body. Adding a space to a body
// moves the expected column.
const Case cases[] = {
    // Syntax: where no value starts, the input ends early, or more follows.
    {"no value", login, "abc", syntax, "expected value at line 1 column 1"},
    {"empty body", login, "", syntax, "EOF while parsing a value at line 1 column 0"},
    {"white space only", login, " \n", syntax, "EOF while parsing a value at line 2 column 0"},
    {"two values", as<CreateApiKeyRequest>, "{}{}", syntax, "trailing characters at line 1 column 3"},
    {"value then letter", login, R"({"username":"a","password":"b"} x)", syntax,
     "trailing characters at line 1 column 33"},
    {"eof after colon", login, R"({"username":)", syntax, "username: EOF while parsing a value at line 1 column 12"},
    {"eof in object", login, R"({"username":"a")", syntax, "EOF while parsing an object at line 1 column 15"},
    {"eof in string", login, R"({"username":"a)", syntax, "username: EOF while parsing a string at line 1 column 14"},
    {"eof in list", widths, R"({"texts":["a")", syntax, "texts: EOF while parsing a list at line 1 column 13"},
    {"eof after comma", login, R"({"username":"a",)", syntax, "EOF while parsing a value at line 1 column 16"},
    {"colon missing", login, R"({"username" "a"})", syntax, "username: expected `:` at line 1 column 13"},
    {"list comma missing", widths, R"({"texts":["a" "b"]})", syntax, "texts: expected `,` or `]` at line 1 column 15"},
    {"object comma missing", login, R"({"username":"a" "password":"b"})", syntax,
     "expected `,` or `}` at line 1 column 17"},
    {"trailing comma in object", login, R"({"username":"a",})", syntax, "trailing comma at line 1 column 17"},
    {"trailing comma in list", widths, R"({"texts":["a",]})", syntax, "texts: trailing comma at line 1 column 15"},
    {"bare key", login, R"({username:"a"})", syntax, "key must be a string at line 1 column 2"},
    {"misspelt null", login, R"({"clientAgent":nul})", syntax, "clientAgent: expected ident at line 1 column 19"},
    {"minus alone", widths, R"({"i64":-x})", syntax, "i64: invalid number at line 1 column 9"},
    {"leading zero", widths, R"({"i64":01})", syntax, "i64: invalid number at line 1 column 9"},
    {"fraction without digits", widths, R"({"f64":1.})", syntax, "f64: invalid number at line 1 column 10"},
    {"exponent without digits", widths, R"({"f64":1e})", syntax, "f64: invalid number at line 1 column 10"},
    {"number out of range", widths, R"({"f64":1e400})", syntax, "f64: number out of range at line 1 column 12"},
    {"control character", login, "{\"username\":\"a\x01\"}", syntax,
     "username: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
    {"invalid escape", login, R"({"username":"\x"})", syntax, "username: invalid escape at line 1 column 15"},
    {"bad hex digit", login, R"({"username":"\u12g4"})", syntax, "username: invalid escape at line 1 column 19"},
    {"cut hex escape", login, R"({"username":"\u12)", syntax,
     "username: EOF while parsing a string at line 1 column 17"},
    {"not UTF-8", login, "{\"username\":\"\xff\"}", syntax, "username: invalid unicode code point at line 1 column 15"},
    {"lone trailing surrogate", login, R"({"username":"\udc00"})", syntax,
     "username: lone leading surrogate in hex escape at line 1 column 19"},
    {"leading surrogate then text", login, R"({"username":"\ud800x"})", syntax,
     "username: unexpected end of hex escape at line 1 column 20"},
    {"leading surrogate then other escape", login, R"({"username":"\ud800\n"})", syntax,
     "username: unexpected end of hex escape at line 1 column 21"},
    {"two leading surrogates", login, R"({"username":"\ud800\ud800"})", syntax,
     "username: lone leading surrogate in hex escape at line 1 column 25"},
    {"position on a later line", login, "{\n  \"username\": 5\n}", data,
     "username: invalid type: integer `5`, expected a string at line 2 column 15"},
    {"bad unknown member is still syntax", login, R"({"extra":[1,}})", syntax,
     "extra: expected value at line 1 column 13"},

    // Data: members.
    {"type of a text member", login, R"({"username": 5})", data,
     "username: invalid type: integer `5`, expected a string at line 1 column 14"},
    {"null for a required text", login, R"({"username":null})", data,
     "username: invalid type: null, expected a string at line 1 column 16"},
    {"missing member", login, R"({"username":"a"})", data, "missing field `password` at line 1 column 16"},
    {"missing member after a null one", login, R"({"clientAgent":null})", data,
     "missing field `username` at line 1 column 20"},
    {"duplicate member", login, R"({"username":"a","password":"b","password":"b"})", data,
     "duplicate field `password` at line 1 column 41"},
    {"duplicate after null", login, R"({"clientAgent":null,"clientAgent":"x"})", data,
     "duplicate field `clientAgent` at line 1 column 33"},
    {"unknown member refused", as<AddNetworkRootRequest>, R"({"path":"/a","name":"b"})", data,
     "name: unknown field `name`, expected `path` at line 1 column 19"},
    {"whole body of another type", login, "5", data,
     "invalid type: integer `5`, expected struct LoginRequest at line 1 column 1"},
    {"whole body a string", login, R"("a\tb")", data,
     "invalid type: string \"a\\tb\", expected struct LoginRequest at line 1 column 6"},

    // Data: numbers told apart by their text.
    {"1.0 for an integer", widths, R"({"u32":1.0})", data,
     "u32: invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
    {"1e3 for an integer", widths, R"({"i64":1e3})", data,
     "i64: invalid type: floating point `1000.0`, expected i64 at line 1 column 10"},
    {"-1 for an unsigned", widths, R"({"u32":-1})", data,
     "u32: invalid value: integer `-1`, expected u32 at line 1 column 9"},
    {"number in quotes", widths, R"({"u8":"5"})", data,
     "u8: invalid type: string \"5\", expected u8 at line 1 column 9"},
    {"u8 overflow", widths, R"({"u8":256})", data, "u8: invalid value: integer `256`, expected u8 at line 1 column 9"},
    {"u32 overflow", widths, R"({"u32":4294967296})", data,
     "u32: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
    {"i64 overflow", widths, R"({"i64":9223372036854775808})", data,
     "i64: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
    {"i64 below range", widths, R"({"i64":-9223372036854775809})", data,
     "i64: invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 27"},
    {"beyond u64", widths, R"({"u64":18446744073709551616})", data,
     "u64: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
    {"float given text", widths, R"({"f32":"1"})", data,
     "f32: invalid type: string \"1\", expected f32 at line 1 column 10"},
    {"float given boolean", widths, R"({"f32":false})", data,
     "f32: invalid type: boolean `false`, expected f32 at line 1 column 12"},
    {"list given a sequence of numbers", widths, R"({"texts":[1.5]})", data,
     "texts[0]: invalid type: floating point `1.5`, expected a string at line 1 column 13"},

    // Data and syntax: enumerations.
    {"unknown variant", login, R"({"username":"a","password":"b","audience":"Native"})", data,
     "audience: unknown variant `Native`, expected `native` or `subsonic` at line 1 column 50"},
    {"enumeration given null", login, R"({"audience":null})", syntax, "audience: expected value at line 1 column 13"},
    {"enumeration given a number", login, R"({"audience":1})", syntax, "audience: expected value at line 1 column 13"},
    {"enumeration given an array", login, R"({"audience":["native"]})", syntax,
     "audience: expected value at line 1 column 13"},
    {"enumeration object with a second member", login, R"({"audience":{"native":null,"x":1}})", syntax,
     "audience: expected value at line 1 column 26"},
    {"enumeration object unclosed", login, R"({"audience":{"native":null)", syntax,
     "audience: EOF while parsing an object at line 1 column 26"},
    {"enumeration object with a value", login, R"({"audience":{"native":5}})", data,
     "audience.native: invalid type: integer `5`, expected unit at line 1 column 23"},
    {"enumeration object with an unknown name", login, R"({"audience":{"Native":null}})", data,
     "audience: unknown variant `Native`, expected `native` or `subsonic` at line 1 column 21"},
    {"enumeration object keyed by a number", login, R"({"audience":{5:null}})", data,
     "audience: invalid type: integer `5`, expected variant identifier at line 1 column 14"},
    {"enumeration object empty", login, R"({"audience":{}})", syntax, "audience: expected value at line 1 column 14"},

    // The array form.
    {"empty array", login, "[]", data,
     "invalid length 0, expected struct LoginRequest with 4 elements at line 1 column 2"},
    {"array too short", login, R"(["a"])", data,
     "invalid length 1, expected struct LoginRequest with 4 elements at line 1 column 5"},
    {"optional member required in the array", as<CreateApiKeyRequest>, "[]", data,
     "invalid length 0, expected struct CreateApiKeyRequest with 3 elements at line 1 column 2"},
    {"one-member type says element", as<AddNetworkRootRequest>, "[]", data,
     "invalid length 0, expected struct AddNetworkRootRequest with 1 element at line 1 column 2"},
    {"bad element", login, R"(["a",5])", data, "[1]: invalid type: integer `5`, expected a string at line 1 column 6"},
    {"surplus element", login, R"(["a","b",null,"native","x"])", syntax, "trailing characters at line 1 column 24"},
    {"trailing comma after the last member", login, R"(["a","b",null,"native",])", syntax,
     "trailing comma at line 1 column 24"},
    {"trailing comma inside", login, R"(["a","b",])", syntax, "trailing comma at line 1 column 10"},
    {"array element comma missing", login, R"(["a" "b"])", syntax, "expected `,` or `]` at line 1 column 6"},
};

// The helper traces each row by its first text, so a failed check names the row. A wrong message
// or class lets the loop go on to the next row, but a body that decodes when it should not ends
// the helper at once, and the rows after it are not checked in that run. Fix such a row first and
// run the table again before trusting the rest.
TEST(JsonDecodeFailureTable, EveryTextClassPathAndPosition) { expect_failures(cases); }

TEST(JsonDecodeFailureTable, PathSegmentsKeepTheKeyAsSent) {
  auto r = json_decode::decode_body<LoginRequest>(R"({"user\u006eame":5})");
  ASSERT_FALSE(r);
  // This must stop the test when it fails, since the next check indexes the first segment and an
  // empty path would have none. One segment is right because the fault lies directly in a member
  // of the outermost object.
  ASSERT_EQ(r.error().path.segments().size(), 1u);
  // A path is built from the inside out: each level that passes a failure on puts its own segment
  // in front, as finish_variant_object does with the variant's spelling. With a single level, the
  // first segment is also the whole path.
  EXPECT_EQ(r.error().path.segments()[0], json_decode::PathSegment::member("username"));
  // The text field holds the reason alone. The path and the position are stored apart from it and
  // are joined to it by message(), which is what the table compares.
  EXPECT_EQ(r.error().text, "invalid type: integer `5`, expected a string");
}

}  // namespace
