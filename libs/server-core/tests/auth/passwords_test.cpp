// Credential rules, and password hashes: our own and ones made by Debian's
// argon2 program with other variants, versions and costs.

#include "server_core/auth/passwords.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace pw = server_core::auth::passwords;

// POSIX leaves this declaration to the program; the child process is given this environment.
extern char** environ;

namespace {

// "ok" or "code message field".
template <class R>
std::string outcome(const R& r) {
  if (r) return "ok";
  // Both the details and the field entry in them can be absent; the text then ends with the
  // message.
  const auto* field = r.error().details ? r.error().details->find("field") : nullptr;
  return r.error().code.text() + " " + r.error().message + (field ? " " + *field->as_string() : "");
}

// Repeats the whole string, so a letter of two bytes yields n characters and 2n bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Debian's argon2 program with the password on standard input; its encoded
// output, or nothing when the program is missing.
std::optional<std::string> argon2_cli(const std::string& password, std::vector<std::string> args) {
  // The child reads the password from in[0] and prints to out[1]; this process keeps in[1] for
  // writing and out[0] for reading.
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // If the child kept its copy of in[1], its standard input would never reach an end, even after
  // this process closes its own copy.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // The first argument is by convention the program's name. It goes in before the pointers are
  // taken, because inserting may move the strings they point to.
  args.insert(args.begin(), "argon2");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "argon2", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copies of these ends. As long as out[1] stayed open here, the read loop
  // below would wait forever for the end of the output.
  close(in[0]);
  close(out[1]);
  // posix_spawnp returns the error number directly. The child's ends are closed already, so only
  // the two ends of this process remain.
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  (void)!write(in[1], password.data(), password.size());
  // Closing marks the end of the password. No newline is sent, since it would become part of what
  // is hashed.
  close(in[1]);
  std::string text;
  char buf[256];
  // Stops at the end of the output or on a read error. Reading comes before waitpid, so the child
  // cannot block on a full pipe while this process waits for it to exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exec that fails only after the process was created shows up here as a nonzero exit status,
  // and counts as a missing program too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TEST(CredentialRules, Username) {
  const std::string bad_length = "validation.field Username must be 2–64 characters username";
  const std::string bad_char = "validation.field Username must not contain control characters or commas username";
  struct Case {
    std::string name;
    std::string expected;
  };
  // Length is checked before content, so 65 commas are reported as too long, not as forbidden
  // characters. Besides the ASCII controls, DEL and the C1 controls are refused; the bytes c2 85
  // encode U+0085, one of these.
  const Case cases[] = {
      {"a", bad_length},
      {"ab", "ok"},
      {repeat("x", 64), "ok"},
      {repeat("x", 65), bad_length},
      {repeat("я", 64), "ok"},  // 128 bytes, 64 characters
      {repeat(",", 65), bad_length},
      {"an\tn", bad_char},
      {"an\x7fn", bad_char},
      {"an\xc2\x85n", bad_char},
      {"an\xc2\xa0n", "ok"},  // U+00A0 is past the C1 range
      {"ann,lee", bad_char},
      {"Ann Lee", "ok"},
      {"Анна", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(pw::validate_username(c.name)), c.expected) << c.name;
}

TEST(CredentialRules, Password) {
  const std::string pre = "auth.password_too_weak ";
  struct Case {
    std::string user, password, expected;
  };
  // The minimum counts characters: seven two-byte letters are 14 bytes and still too short. Eight
  // blanks pass the length rule and fail the next one, which also knows the wide space U+3000. The
  // username comparison ignores outer spaces and ASCII case, so "  annaleex " equals "AnnaLeeX",
  // but it wants the whole password to match: "ann ann ann" is accepted.
  const Case cases[] = {
      {"ann", "1234567", pre + "Password must be at least 8 characters password"},
      {"ann", "12345678", "ok"},
      {"ann", repeat("ж", 7), pre + "Password must be at least 8 characters password"},
      {"ann", repeat("ж", 8), "ok"},
      {"ann", repeat("x", 1024), "ok"},
      {"ann", repeat("x", 1025), pre + "Password must be at most 1024 characters password"},
      {"ann", "        ", pre + "Password must not be whitespace password"},
      {"ann", "\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000", pre + "Password must not be whitespace password"},
      {"AnnaLeeX", "  annaleex ", pre + "Password must not repeat the username password"},
      {"ÄnnaLeeX", "ännaleex", "ok"},  // only ASCII letters fold
      {"ann", "ann ann ann", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(pw::validate_password(c.user, c.password)), c.expected) << c.password;
}

TEST(CredentialRules, LabelAndExpiry) {
  EXPECT_EQ(*pw::validate_label(std::nullopt), std::nullopt);
  // A label of nothing but spaces is the same as no label, not an error.
  EXPECT_EQ(*pw::validate_label("   "), std::nullopt);
  // Trimming comes before counting: these 103 characters shrink to 100 and fit.
  EXPECT_EQ(*pw::validate_label("  " + repeat("x", 100) + " "), repeat("x", 100));
  EXPECT_EQ(*pw::validate_label(repeat("ы", 100)), repeat("ы", 100));
  EXPECT_EQ(outcome(pw::validate_label(repeat("ы", 101))),
            "validation.field Label must be at most 100 characters label");

  const std::int64_t now = 1798761600;  // 2027-01-01T00:00:00Z
  const std::string iso = "validation.field Expected an ISO-8601 UTC timestamp like 2026-12-31T00:00:00Z expiresAt";
  const std::string past = "validation.field Timestamp must be in the future expiresAt";
  struct Case {
    std::string text, expected;
  };
  // The expiry must lie strictly after now, so the same second is already past. The form is strict
  // as well: a final Z, no offset, no fractions, two digits in each short part and no leading
  // space.
  const Case cases[] = {
      {"2027-01-01T00:00:00Z", past},     {"2026-12-31T23:59:59Z", past}, {"2027-01-01T00:00:01Z", "ok"},
      {"2027-01-01T00:00:01+00:00", iso}, {"2027-01-01T00:00:01", iso},   {"2027-01-01T00:00:01.5Z", iso},
      {"2027-1-01T00:00:01Z", iso},       {"2027-01-1T00:00:01Z", iso},   {"2027-01-01T0:00:01Z", iso},
      {"2027-13-01T00:00:01Z", iso},      {" 2027-01-01T00:00:01Z", iso},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(pw::validate_expires_at(c.text, now)), c.expected) << c.text;
  // The accepted text comes back unchanged; no expiry is valid and stays empty.
  EXPECT_EQ(*pw::validate_expires_at("2027-01-01T00:00:01Z", now), "2027-01-01T00:00:01Z");
  EXPECT_EQ(*pw::validate_expires_at(std::nullopt, now), std::nullopt);
}

TEST(PasswordHash, OwnHashesVerify) {
  auto hash = pw::hash_password("  correct horse  ");
  ASSERT_TRUE(hash);
  // A search allowed to match only at position 0 is a test for the prefix, here the variant,
  // version and costs of our own hashes.
  EXPECT_EQ(hash->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << *hash;
  auto phc = pw::parse_phc(*hash);
  ASSERT_TRUE(phc);
  EXPECT_EQ(phc->salt.size(), 16u);
  EXPECT_EQ(phc->output.size(), 32u);
  EXPECT_TRUE(pw::verify_password("  correct horse  ", *hash));
  // The outer spaces belong to the password. They are trimmed only to compare it with the
  // username, not for hashing.
  EXPECT_FALSE(pw::verify_password("correct horse", *hash));
  EXPECT_NE(*hash, *pw::hash_password("  correct horse  "));  // salted
}

TEST(PasswordHash, HashesOfTheArgon2Program) {
  const std::string password = "pw secret";
  struct Case {
    std::vector<std::string> args;
    bool drop_version;  // rewrite without "v=..$"
    bool verifies;
  };
  // The program takes -m as a power of two, so 10 means 1024 KiB, while -k gives KiB directly. It
  // reads -v in hexadecimal: 10 is version 16. -l sets the output length, so verification has to
  // follow the stored length and not assume our 32 bytes.
  const Case cases[] = {
      {{"somesalt1234", "-id", "-t", "2", "-m", "10", "-p", "1", "-e"}, false, true},
      {{"somesalt1234", "-i", "-t", "3", "-m", "12", "-p", "2", "-e"}, false, true},
      {{"somesalt1234", "-d", "-t", "1", "-k", "64", "-l", "16", "-e"}, false, true},
      {{"somesalt1234", "-i", "-v", "10", "-t", "2", "-m", "10", "-e"}, false, true},
      // Without v= the version is 19: a v=19 hash still verifies, a v=16 one not.
      {{"somesalt1234", "-id", "-t", "2", "-m", "10", "-e"}, true, true},
      {{"somesalt1234", "-i", "-v", "10", "-t", "2", "-m", "10", "-e"}, true, false},
  };
  for (const auto& c : cases) {
    auto encoded = argon2_cli(password, c.args);
    if (!encoded) GTEST_SKIP() << "Debian's argon2 program is not installed";
    std::string stored = *encoded;
    if (c.drop_version) {
      const auto at = stored.find("$v=");
      ASSERT_NE(at, std::string::npos);
      // In "$argon2id$v=19$m=1024" the match is at 9 and the next "$" at 14, so 5 characters go
      // from position 10 on and "$argon2id$m=1024" remains.
      stored.erase(at + 1, stored.find('$', at + 1) - at);
    }
    EXPECT_EQ(pw::verify_password(password, stored), c.verifies) << stored;
    // A password one character longer must fail in every case, including the one whose right
    // password does not verify.
    EXPECT_FALSE(pw::verify_password(password + "!", stored)) << stored;
  }
}

TEST(PasswordHash, UnreadableOrUnsupportedIsAMismatch) {
  auto good = *pw::hash_password("correct horse");
  // Starts at the costs and keeps the genuine salt and output, so in the v=18 case the version is
  // the only thing wrong.
  const std::string salt_and_hash = good.substr(good.find("$m="));
  // Where a case ends in the tail of the good hash, that tail starts at the "$" after p=1 and
  // holds the salt and output of the very password tried below. Only the altered costs part can
  // then cause the mismatch.
  const std::string cases[] = {
      "",
      "plain text",
      "$scrypt$ln=16,r=8,p=1$aM15713r3Xsvxbi31lqr1Q$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+iCs5E",
      "$argon2id$v=18" + salt_and_hash,
      "$argon2id$v=19$m=19456,t=2,p=1",                                                  // no salt, no output
      "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHQxMjM0",                                 // no output
      "$argon2id$v=19$t=2,m=19456,p=1" + good.substr(good.find("$", good.find("p=1"))),  // parameters out of order
      "$argon2id$v=19$m=19456,t=0,p=1" + good.substr(good.find("$", good.find("p=1"))),  // invalid cost
      "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHQxMjM0$!!!",
  };
  // A stored text that cannot be used gives a plain false, just as a wrong password does, and no
  // separate error.
  for (const auto& c : cases) EXPECT_FALSE(pw::verify_password("correct horse", c)) << c;
  EXPECT_EQ(pw::wrong_credentials().message, "Username or password is wrong");
  EXPECT_EQ(pw::wrong_credentials().code.text(), "auth.invalid_credentials");
  // The error carries no details, so it does not name which of the two fields was wrong.
  EXPECT_FALSE(pw::wrong_credentials().details);
}
