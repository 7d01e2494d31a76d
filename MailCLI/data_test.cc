// Tables for the CLI data reader and writer: reply text against the value it reads as,
// texts that must be refused, the writer's forms, and write-then-read round trips.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "MailCLI/errors.h"
#include "MailCLI/reader.h"
#include "MailCLI/writer.h"

namespace mailcli {
namespace {

struct ReadCase {
  const char* label;
  std::string reply;
  std::string dump;
};

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      // Whole replies.
      {"atom", "OK", R"("OK")"},
      {"atom with point", "user1.macnt", R"("user1.macnt")"},
      {"atom then words", "OK more words", R"("OK")"},
      {"digits without hash are text", "5", R"("5")"},
      {"unicode atom", "\xd0\xb8\xd0\xbc\xd1\x8f_1", "\"\xd0\xb8\xd0\xbc\xd1\x8f_1\""},
      {"bare number", "#5", "5"},
      {"bare negative number", "#-5", "-5"},
      {"bare null", "#NULL#", "null"},
      {"bare true", "true", "true"},
      {"bare false", "false", "false"},
      {"true then more", "true false", "true"},
      {"longer atom wins over true", "trueman", R"("trueman")"},
      {"longer atom wins over number", "#5x", R"("#5x")"},
      {"longer atom wins over null", "#NULL#x", R"("#NULL#x")"},
      {"capital X is no hex prefix", "#0X1F", R"("#0X1F")"},
      {"bare hex number", "#0x1F", "31"},
      {"bare address", "#I[10.0.0.1]", "IP[10.0.0.1]"},
      {"bare address, colon without port", "#I[10.0.0.1]:", "IP[10.0.0.1]"},
      {"bare date-time", "#T05-03-2021_07:08:09", "T2021-03-05 07:08:09"},
      {"date without time is an atom", "#T05-03-2021", R"("#T05-03-2021")"},
      {"hash alone is an atom", "#", R"("#")"},
      {"hash and blank", "# 5", R"("#")"},
      {"hash and minus", "#-", R"("#-")"},
      {"atom with at sign", "user@example.com", R"("user@example.com")"},
      // Arrays.
      {"empty array", "()", "[]"},
      {"empty array with blank", "( )", "[]"},
      {"one element", "(a)", R"(["a"])"},
      {"two elements", "(a, b)", R"(["a", "b"])"},
      {"blank before comma", "(a ,b)", R"(["a", "b"])"},
      {"blanks everywhere", "( a , b ) ", R"(["a", "b"])"},
      {"text after the array", "(a, b) tail", R"(["a", "b"])"},
      {"words and numbers", "(true, false, #NULL#, #5, #-5)", "[true, false, null, 5, -5]"},
      {"nested", "((a, b), {c=d;})", R"([["a", "b"], {"c": "d"}])"},
      {"number bases", "(#0x1F, #-0x1f, #0x0b, #0b101, #0o17, #007)", "[31, -31, 11, 5, 15, 7]"},
      {"number limits", "(#9223372036854775807,#-9223372036854775808)",
       "[9223372036854775807, -9223372036854775808]"},
      {"unicode digits", "(#\xd9\xa4\xd9\xa2)", "[42]"},
      {"unicode digits after eighteen ascii ones", "(#123456789012345678\xd9\xa3, #-00000000000000000012)",
       "[1234567890123456783, -12]"},
      {"leap day", "(#T29-02-2020_23:59:59)", "[T2020-02-29 23:59:59]"},
      {"date then blanks", "(#T05-03-2021_07:08:09   , x)", R"([T2021-03-05 07:08:09, "x"])"},
      {"address with port", "(#I[10.0.0.1]:8080)", "[IP[10.0.0.1]:8080]"},
      {"port keeps its zeros", "(#I[10.0.0.1]:0080)", "[IP[10.0.0.1]:0080]"},
      {"ipv6 with port", "(#I[::1]:25)", "[IP[::1]:25]"},
      {"ipv6 canonical", "(#I[FE80:0:0:0:0:0:0:01], #I[::ffff:10.0.0.1])", "[IP[fe80::1], IP[::ffff:a00:1]]"},
      // Data blocks and XML.
      {"data block", "[abc] tail", R"("[abc]")"},
      {"empty data block", "[]", R"("[]")"},
      {"data block with line break", "[a\nb]", R"("[a\nb]")"},
      {"data blocks do not nest", "[a[b]c]", R"("[a[b]")"},
      {"xml element", "<a x=\"1\">t</a>  tail", R"(<a x="1">t</a>)"},
      {"xml child", "<a><b/></a>", "<a><b/></a>"},
      {"xml text and tails", "<a>x<b>y</b>z<c/>w</a>", "<a>x<b>y</b>z<c/>w</a>"},
      // Dictionaries.
      {"empty dictionary", "{}", "{}"},
      {"empty dictionary with blank", "{ }", "{}"},
      {"empty containers inside others", "(a, (), {k={};l=();})", R"(["a", [], {"k": {}, "l": []}])"},
      {"one entry", "{a=b;}", R"({"a": "b"})"},
      {"blanks around tokens", "{ a = b ; }", R"({"a": "b"})"},
      {"repeated key keeps its place", "{a=1;b=2;a=3;}", R"({"a": "3", "b": "2"})"},
      {"number value", "{a=#5;}", R"({"a": 5})"},
      {"digits value is text", "{a=5;}", R"({"a": "5"})"},
      {"key is always text", "{#5=a;true=b;}", R"({"#5": "a", "true": "b"})"},
      {"value falls back to atom", "{a=trueman;b=#5x;c=#0X1F;d=#NULL#x;}",
       R"({"a": "trueman", "b": "#5x", "c": "#0X1F", "d": "#NULL#x"})"},
      {"quoted key and value", R"({"a b"="c d";})", R"({"a b": "c d"})"},
      {"value read after a string directly followed by an atom", R"({k="a"b;})", R"({"k": "b"})"},
      {"date-like atom value", "{a=#T05-03-2021;}", R"({"a": "#T05-03-2021"})"},
      {"number stops before a prefix letter", "{a=#0b;b=#12abc;c=#0X1F;}", R"({"a": "#0b", "b": "#12abc", "c": "#0X1F"})"},
      {"number then blanks before the semicolon", "{a=#-5  ;}", R"({"a": -5})"},
      {"unicode white space between tokens", "(a,\xe3\x80\x80" "b)", R"(["a", "b"])"},
      // Password entries.
      {"password", R"({Password="secret";})", R"({"Password": "secret"})"},
      {"quoted password key and blanks", R"({"Password" = "x"; b=c;})", R"({"Password": "x", "b": "c"})"},
      {"password holds quote and semicolon", R"({Password="a"; -b";})", R"({"Password": "a\"; -b"})"},
      {"password ends before a key", R"({Password="a";b="c";})", R"({"Password": "a", "b": "c"})"},
      {"lower-case password is an ordinary key", R"({password="x";})", R"({"password": "x"})"},
      {"password ends before a quoted key", R"({Password="a";"b"=c;})", R"({"Password": "a", "b": "c"})"},
      {"password without its terminator is an ordinary entry", R"({Password="x" ;})", R"({"Password": "x"})"},
      {"xml value of an entry", "{a=<x>1</x>;}", R"({"a": <x>1</x>})"},
      {"adjacent strings as key", R"({"a" "b"=c;})", R"({"ab": "c"})"},
      {"key read after a string directly followed by an atom", R"({"a"b=c;})", R"({"b": "c"})"},
      {"nested dictionaries keep their own entries", "{a={b=#1;c={d=x;};};e=(f, {g=h;});i=j;}",
       R"({"a": {"b": 1, "c": {"d": "x"}}, "e": ["f", {"g": "h"}], "i": "j"})"},
      // Strings.
      {"adjacent strings", R"("a" "b" "c" x)", R"("abc")"},
      {"escape kept raw", R"("a\"b")", R"("a\\\"b")"},
      {"empty string", R"("")", R"("")"},
      {"string then blank and atom", R"("a" b)", R"("a")"},
      {"string ends at unescaped quote after backslashes", R"(("c:\\", "d"))", R"(["c:\\\\", "d"])"},
      {"escaped quote then blank", R"(("a\" ", "b"))", R"(["a\\\" ", "b"])"},
      {"adjacent strings stay inside their entry", R"({x="1"; y="2" "3";})", R"({"x": "1", "y": "23"})"},
      {"adjacent strings need white space", R"(("a" "b", "c"))", R"(["ab", "c"])"},
      {"line break inside a string", "(\"a\nb\")", R"(["a\nb"])"},
  };
  return cases;
}

TEST(ReaderTest, ReadsEachFormAsItsValue) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.label);
    try {
      EXPECT_EQ(dump(parse_to_native_object(c.reply)), c.dump);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw: " << e.what();
    }
  }
}

std::string nested(int levels, const char* open, const char* inner, const char* close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(ReaderTest, FollowsNestingUpToTheLimit) {
  EXPECT_TRUE(parse_to_native_object(nested(kMaxNesting, "(", "a", ")")).is_list());
  EXPECT_TRUE(parse_to_native_object(nested(kMaxNesting - 1, "{a=", "(b)", ";}")).is_dict());
}

enum class Refusal { kNotValid, kValue, kXml };

struct RefuseCase {
  const char* label;
  std::string reply;
  Refusal refusal;
};

const std::vector<RefuseCase>& refuse_cases() {
  static const std::vector<RefuseCase> cases = {
      {"empty", "", Refusal::kNotValid},
      {"leading blank", " OK", Refusal::kNotValid},
      {"leading no-break space", "\xc2\xa0OK", Refusal::kNotValid},
      {"no value begins so", ")", Refusal::kNotValid},
      {"trailing comma", "(a,)", Refusal::kNotValid},
      {"leading comma", "(,a)", Refusal::kNotValid},
      {"blank separated", "(a b)", Refusal::kNotValid},
      {"array not closed", "(a", Refusal::kNotValid},
      {"array element commits to true", "(trueman)", Refusal::kNotValid},
      {"array element commits to number", "(#5x)", Refusal::kNotValid},
      {"entry without semicolon", "{a=b}", Refusal::kNotValid},
      {"dictionary not closed", "{a=b;", Refusal::kNotValid},
      {"string then atom reads two ways", R"("a"b)", Refusal::kNotValid},
      {"adjacent strings then string reads two ways", R"("a" "b""c")", Refusal::kNotValid},
      {"string not closed", R"("abc)", Refusal::kNotValid},
      {"string closed only by escaped quote", R"("abc\")", Refusal::kNotValid},
      {"data block not closed", "[abc", Refusal::kNotValid},
      {"lone empty xml tag", "<a/>", Refusal::kNotValid},
      {"angle bracket at the end", "(<", Refusal::kNotValid},
      {"address with foreign character", "(#I[10.0.0.1%x])", Refusal::kNotValid},
      {"nested too deep", nested(kMaxNesting + 1, "(", "a", ")"), Refusal::kNotValid},
      {"dictionaries nested too deep", nested(kMaxNesting + 1, "{a=", "b", ";}"), Refusal::kNotValid},
      {"very deep", std::string(100000, '('), Refusal::kNotValid},
      {"binary digit out of base", "#0b102", Refusal::kValue},
      {"octal digit out of base", "(#0o8)", Refusal::kValue},
      {"beyond 64 bits", "#9223372036854775808", Refusal::kValue},
      {"below 64 bits", "(#-9223372036854775809)", Refusal::kValue},
      {"hex beyond 64 bits", "(#0x10000000000000000)", Refusal::kValue},
      {"no leap day", "(#T29-02-2021_00:00:00)", Refusal::kValue},
      {"no 31 April", "#T31-04-2021_00:00:00", Refusal::kValue},
      {"hour 24", "{a=#T05-03-2021_24:00:00;}", Refusal::kValue},
      {"day zero", "(#T00-01-2021_00:00:00)", Refusal::kValue},
      {"year zero", "(#T01-01-0000_00:00:00)", Refusal::kValue},
      {"second 60", "(#T01-01-2000_00:00:60)", Refusal::kValue},
      {"empty address", "(#I[])", Refusal::kValue},
      {"address with leading zero", "(#I[10.0.0.01])", Refusal::kValue},
      {"address part too big", "#I[256.0.0.1]", Refusal::kValue},
      {"name as address", "(#I[gateway])", Refusal::kValue},
      {"two xml elements in one array", "(<a>1</a>, <b>2</b>)", Refusal::kXml},
      {"undefined entity", "<a>&undefined;</a>", Refusal::kXml},
      {"undefined entity beside an unread DTD", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>1&undefined;2</a>", Refusal::kXml},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>1&e;2</a>", Refusal::kXml},
      {"xml nested too deep", nested(kMaxNesting + 1, "<a>", "", "</a>"), Refusal::kNotValid},
  };
  return cases;
}

TEST(ReaderTest, RefusesWhatDoesNotReadAsOneValue) {
  for (const RefuseCase& c : refuse_cases()) {
    SCOPED_TRACE(c.label);
    switch (c.refusal) {
      case Refusal::kNotValid: {
        try {
          parse_to_native_object(c.reply);
          ADD_FAILURE() << "no error";
        } catch (const NotValidCLIStringError& e) {
          EXPECT_STREQ(e.what(), "Can not parse this string");
        } catch (const std::exception& e) {
          ADD_FAILURE() << "other error: " << e.what();
        }
        break;
      }
      case Refusal::kValue: EXPECT_THROW(parse_to_native_object(c.reply), ValueError); break;
      case Refusal::kXml: EXPECT_THROW(parse_to_native_object(c.reply), XmlError); break;
    }
  }
}

// Every ASCII byte at many places of a long atom value, across the widths that the atom
// scanner takes at once: an atom character belongs to the atom; any other byte ends it
// there, and the atom text after it then leaves the dictionary no reading.
TEST(ReaderTest, AtomEndsAtItsFirstNonAtomByteWherever) {
  const std::string atom_bytes = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.@#-";
  for (int byte = 1; byte < 0x80; ++byte) {
    const char c = static_cast<char>(byte);
    for (size_t before : {1, 3, 4, 7, 15, 16, 17, 31, 33}) {
      const std::string head(before, 'a');
      const std::string data = "{k=" + head + c + "bbbbbbbbbbbbbbbbbbbb;}";
      SCOPED_TRACE(testing::Message() << "byte " << byte << " after " << before);
      if (atom_bytes.find(c) != std::string::npos) {
        EXPECT_EQ(parse_to_native_object(data).as_dict().at("k").as_text(), head + c + "bbbbbbbbbbbbbbbbbbbb");
      } else {
        EXPECT_THROW(parse_to_native_object(data), NotValidCLIStringError);
      }
    }
  }
}

// Entries written tight ("k=v;") and with blanks around "=" and before ";" read alike, for
// keys and values of every length around the widths the reader takes at once, and values
// that begin like the typed forms.
TEST(ReaderTest, TightEntriesReadAsSpacedOnes) {
  const std::string tail = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz=1;}";
  for (const std::string start : {"a", "#", "t", "f", "1", "-", ".", "true", "false", "#5", "#T", "#I"}) {
    for (size_t key_length : {1, 2, 14, 15, 16, 28, 29, 30, 31}) {
      for (size_t value_length : {0, 1, 2, 5, 13, 14, 15, 16, 30}) {
        const std::string key(key_length, 'k');
        const std::string value = start + std::string(value_length, 'v');
        SCOPED_TRACE(key + "=" + value);
        const Value tight = parse_to_native_object("{" + key + "=" + value + ";" + tail);
        const Value spaced = parse_to_native_object("{" + key + " = " + value + " ;" + tail);
        EXPECT_EQ(tight, spaced);
      }
    }
  }
  EXPECT_EQ(dump(parse_to_native_object("{Password=abc;" + tail)), R"({"Password": "abc", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz": "1"})");
}

TEST(ReaderTest, XmlParserLoadsNoExternalEntity) {
  const std::string reply =
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>";
  try {
    Value value = parse_to_native_object(reply);
    EXPECT_EQ(value.as_xml().text, "");
  } catch (const XmlError&) {
  }
}

// Bytes of address space the process holds now (VmSize).
size_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The reader asks for memory in proportion to what the reply holds, not to how many of
// its bytes look like separators: each reply is read in a child whose address space may
// grow by a bounded multiple of the reply's length only.
TEST(ReaderTest, AddressSpaceStaysInProportionToTheReply) {
  const size_t megabytes = 8;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"semicolons after the dictionary", "{a=b;}" + std::string(megabytes << 20, ';')},
      {"semicolons inside a text", "{a=\"" + std::string(megabytes << 20, ';') + "\";}"},
  };
  for (const auto& [label, reply] : cases) {
    SCOPED_TRACE(label);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlim_t limit = address_space_bytes() + 24 * reply.size();
      rlimit cap{limit, limit};
      if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
      try {
        _exit(parse_to_native_object(reply).as_dict().size() == 1 ? 0 : 4);
      } catch (...) {
        _exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
}

// How a reading ended, for comparing two readings: the dumped value, or the error's kind
// and text.
std::string outcome_of(const std::function<Value()>& read) {
  try {
    return "value " + dump(read());
  } catch (const NotValidCLIStringError& e) {
    return std::string("not valid: ") + e.what();
  } catch (const ValueError& e) {
    return std::string("value error: ") + e.what();
  } catch (const XmlError& e) {
    return std::string("xml error: ") + e.what();
  }
}

// Holds a copy of a reply for the reader and spoils each stretch it is told of at once:
// the bytes are overwritten with `garbage` and their whole pages made unreadable, so a
// later look at any of them changes the outcome or stops the test.
class SpoilingRelease : public detail::InputRelease {
 public:
  SpoilingRelease(std::string_view reply, std::string_view garbage, std::size_t granularity)
      : InputRelease(granularity), garbage_(garbage), size_(reply.size()), mapped_(std::max<size_t>(size_, 1)) {
    void* copy = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) throw std::bad_alloc();
    copy_ = static_cast<char*>(copy);
    std::memcpy(copy_, reply.data(), size_);
  }
  ~SpoilingRelease() override { munmap(copy_, mapped_); }
  SpoilingRelease(const SpoilingRelease&) = delete;
  SpoilingRelease& operator=(const SpoilingRelease&) = delete;

  std::string_view copy() const { return {copy_, size_}; }
  const std::vector<size_t>& offsets() const { return offsets_; }

  void release(size_t offset) override {
    EXPECT_GT(offset, spoiled_);
    EXPECT_LE(offset, size_);
    offsets_.push_back(offset);
    for (; spoiled_ < offset; ++spoiled_) copy_[spoiled_] = garbage_[spoiled_ % garbage_.size()];
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (offset >= page) EXPECT_EQ(mprotect(copy_, offset / page * page, PROT_NONE), 0);
  }

 private:
  std::string_view garbage_;
  size_t size_;
  size_t mapped_;
  char* copy_ = nullptr;
  size_t spoiled_ = 0;
  std::vector<size_t> offsets_;
};

TEST(ReaderReleaseTest, TellsWhereEachNextOutermostItemStarts) {
  struct Row {
    const char* label;
    std::string reply;
    size_t granularity;
    std::vector<size_t> offsets;
  };
  const Row rows[] = {
      {"dictionary: after each entry, none inside", "{a=1; b={c=2;d=3;};e=(4,5);}", 1, {6, 19, 27}},
      {"list: at each comma or the end, none inside", "(a, (b, c) , d)", 1, {2, 11, 14}},
      {"a step of ten bytes", "{a=1;b=2;c=3;d=4;}", 10, {13}},
      {"entries before a failure", "{a=1;b=", 1, {5}},
      {"no container", R"("a" "b")", 1, {}},
      {"xml element", "<a>1</a>", 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SpoilingRelease release(row.reply, "\\", row.granularity);
    (void)outcome_of([&] { return detail::parse_releasing(release.copy(), release); });
    EXPECT_EQ(release.offsets(), row.offsets);
  }
}

// Every reply of the tables above and replies that backtrack, search or fail right after
// the bytes given up read the same with those bytes spoiled as the whole reply reads.
TEST(ReaderReleaseTest, BytesGivenUpAreNeverReadAgain) {
  std::vector<std::string> replies = {
      R"({"a" "b"=c;"x\" "y"=z;"q"r=s;})",
      R"({k="a"b;l="c" "d" e;m=n;})",
      R"({a=1;Password="x";y";b=2;Password="p";"c"=3;})",
      R"({a=1;"Password"="x";})",
      R"({a=1;b=<x>1</x>;})",
      R"({a=1;b=<x y="1">;})",
      R"({a=x;b=<x>&undefined;</x>;})",
      R"({"\"=1;"\\""=2;"a"b"=3;"c\"" "d"=4;})",
      "{a={b=1;c=(d,e);};f={g=(h,{i=j;});};k=l;}",
      "{a=#5;b=#0b102;}",
      "{a=b;} tail",
      "{a=1;b=2;",
      "{a=1;b=2",
      "{a=1;b=2;c",
      "{a=1;b=2;c=3}",
      "(a, b, (c, d), {e=f;}, <x>1</x>)",
      R"(("a\", "b"", c, "d" "e"))",
      "(a, b,)",
      "(a, b",
      "(a, b c)",
  };
  // Replies of many pages, so that whole pages are given up before their end.
  std::string entries = "{";
  std::string elements = "(";
  for (int i = 0; i < 20000; ++i) {
    entries += "k" + std::to_string(100000 + i) + "=v;";
    elements += "e" + std::to_string(100000 + i) + ", ";
  }
  for (const char* tail : {"x=<y>;}", "x=<y>1</y>;}", R"(x="\"";})", R"(""" "x"=1;})", "x=1;", "x=1}"}) {
    replies.push_back(entries + tail);
  }
  for (const char* tail : {"<y>)", "<y>1</y>)", "x,)", "x"}) replies.push_back(elements + tail);
  for (const ReadCase& c : read_cases()) replies.push_back(c.reply);
  for (const RefuseCase& c : refuse_cases()) replies.push_back(c.reply);

  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.size() <= 80 ? reply : reply.substr(0, 20) + "..." + reply.substr(reply.size() - 40));
    const std::string whole = outcome_of([&] { return parse_to_native_object(reply); });
    for (std::string_view garbage : {std::string_view("\\"), std::string_view("\"</a>;}=,)(")}) {
      SpoilingRelease release(reply, garbage, 1);
      EXPECT_EQ(outcome_of([&] { return detail::parse_releasing(release.copy(), release); }), whole);
    }
  }
}

struct WriteCase {
  const char* label;
  Value value;
  std::string text;
};

TEST(WriterTest, WritesEachKindInItsForm) {
  const std::vector<WriteCase> cases = {
      {"empty text", Value(""), R"("")"},
      {"two quote marks pass unchanged", Value(R"("")"), R"("")"},
      {"plain text is quoted", Value("abc"), R"("abc")"},
      {"quote gets a backslash", Value(R"(a"b)"), R"("a\"b")"},
      {"lone backslash doubled", Value(R"(a\b)"), R"("a\\b")"},
      {"trailing backslash doubled", Value(R"(c:\)"), R"("c:\\")"},
      {"server escapes kept", Value(R"(a\"b\\c\r\n\e\t\101)"), R"("a\"b\\c\r\n\e\t\101")"},
      {"two digits are no escape", Value(R"(x\12)"), R"("x\\12")"},
      {"line feed escaped", Value("a\nb"), R"("a\nb")"},
      {"carriage return escaped", Value("a\rb"), R"("a\rb")"},
      {"tab kept raw", Value("a\tb"), "\"a\tb\""},
      {"empty list", Value(List{}), "()"},
      {"one item", Value(List{Value(1)}), "(#1)"},
      {"list of lists", Value(List{Value(List{Value(1)}), Value(List{Value("a"), Value(2)})}),
       R"x(((#1), ("a", #2)))x"},
      {"empty dictionary", Value(Dict{}), "{}"},
      {"dictionary in insertion order",
       Value(Dict{{"Mode", Value("Auto")},
                  {"Limit", Value(5)},
                  {"Hosts", Value(List{Value("a"), Value("b")})},
                  {"Off", Value(false)}}),
       R"({"Mode" = "Auto";"Limit" = #5;"Hosts" = ("a", "b");"Off" = false;})"},
      {"zero", Value(0), "#0"},
      {"negative", Value(-5), "#-5"},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"null", Value(), "#NULL#"},
      {"date-time", Value(DateTime(2021, 3, 5, 7, 8, 9)), "#T05-03-2021_07:08:09"},
      {"four-digit year", Value(DateTime(5, 1, 2)), "#T02-01-0005_00:00:00"},
      {"address", Value(IP("10.0.0.1")), "#I[10.0.0.1]"},
      {"address with port", Value(IP("10.0.0.1", std::string("8080"))), "#I[10.0.0.1]:8080"},
      {"ipv6 with integer port", Value(IP("0:0:0:0:0:0:0:1", std::int64_t{25})), "#I[::1]:25"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_to_CLI_object(c.value), c.text);
  }
}

XmlElement xml_element(const char* tag) {
  XmlElement element;
  element.tag = tag;
  return element;
}

TEST(WriterTest, RefusesXmlAndTooDeepValues) {
  EXPECT_THROW(parse_to_CLI_object(Value(List{Value(1), Value(List{Value(xml_element("a"))})})), TypeError);
  Value deep = Value(List{});
  for (int i = 0; i < kMaxNesting; ++i) deep = Value(List{deep});
  EXPECT_THROW(parse_to_CLI_object(deep), ValueError);
}

// Whatever a text holds, its written form reads back as one string of the same content
// (raw escapes stay as they are; other backslashes come back doubled).
TEST(WriterTest, TextAlwaysEndsAtItsClosingQuote) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"trailing backslash", R"(a\)"},
      {"backslash before quote", R"(a\")"},
      {"escaped backslash then quote", R"(\\")"},
      {"quote, semicolon", R"(x"; y="2)"},
      {"line breaks", "a\r\nb"},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    Value read = parse_to_native_object("(" + parse_to_CLI_object(Value(text)) + ", end)");
    ASSERT_EQ(read.as_list().size(), 2u);
    EXPECT_EQ(read.as_list()[1].as_text(), "end");
  }
}

// Whether every text in `value` goes out and comes back unchanged: a raw line break or a
// bare quote (only a password can hold one) comes back as the escape that replaced it.
bool texts_read_back_unchanged(const Value& value) {
  const auto plain = [](std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || text[i] == '\r') return false;
      if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) return false;
    }
    return true;
  };
  if (value.is_text()) return plain(value.as_text());
  if (value.is_list()) {
    for (const Value& item : value.as_list()) {
      if (!texts_read_back_unchanged(item)) return false;
    }
  }
  if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) {
      if (!plain(key) || !texts_read_back_unchanged(item)) return false;
    }
  }
  return true;
}

// write(read(x)) reads back as the same value, apart from the escapes above; writing is
// stable after one pass either way.
TEST(RoundTripTest, EveryReadValueWritesBackToItself) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.label);
    Value value = parse_to_native_object(c.reply);
    if (c.reply.find('<') != std::string::npos) continue;  // XML is not writable
    std::string written = parse_to_CLI_object(value);
    try {
      Value again = parse_to_native_object(written);
      EXPECT_EQ(parse_to_CLI_object(again), written);
      if (texts_read_back_unchanged(value)) {
        EXPECT_EQ(dump(again), dump(value)) << written;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << written << " threw " << e.what();
    }
  }
}

}  // namespace
}  // namespace mailcli
