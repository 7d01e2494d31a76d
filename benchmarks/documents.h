// The benchmark documents: each shape written as a CLI reply's data and as the equivalent
// JSON, so the reader can be timed beside JSON parsers on the same content.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace bench {

struct Documents {
  std::string cli;
  std::string json;
};

inline std::string account_name(int i) { return "user" + std::to_string(1000000 + i); }

// {user1000000=macnt;user1000001=mdir;...} and {"user1000000":"macnt",...}
inline Documents accounts(int count) {
  static const char* kExtensions[] = {"macnt", "mdir", "mslc", "mbox"};
  Documents d;
  d.cli = "{";
  d.json = "{";
  for (int i = 0; i < count; ++i) {
    std::string name = account_name(i);
    d.cli += name + "=" + kExtensions[i % 4] + ";";
    d.json += (i ? ",\"" : "\"") + name + "\":\"" + kExtensions[i % 4] + "\"";
  }
  d.cli += "}";
  d.json += "}";
  return d;
}

// ("subject \"7\" at c:\\mail", ...) and ["subject \"7\" at c:\\mail", ...]
inline Documents escaped_strings(int count) {
  Documents d;
  d.cli = "(";
  d.json = "[";
  for (int i = 0; i < count; ++i) {
    std::string item = "\"subject \\\"" + std::to_string(i) + "\\\" at c:\\\\mail\"";
    d.cli += (i ? ", " : "") + item;
    d.json += (i ? "," : "") + item;
  }
  d.cli += ")";
  d.json += "]";
  return d;
}

// {domain1={Settings={MaxAccounts=#100;Relay=(a,b);Enabled=true;Comment="x";Limits={Disk=#5;};};};...}
inline Documents settings(int count) {
  Documents d;
  d.cli = "{";
  d.json = "{";
  for (int i = 0; i < count; ++i) {
    std::string domain = "domain" + std::to_string(i) + ".example";
    d.cli += domain + "={Settings={MaxAccounts=#" + std::to_string(i % 1000) +
             ";Relay=(mx1.example, mx2.example);Enabled=true;Comment=\"main office\";Limits={Disk=#5;Mail=#100;};};};";
    d.json += (i ? ",\"" : "\"") + domain + "\":{\"Settings\":{\"MaxAccounts\":" + std::to_string(i % 1000) +
              ",\"Relay\":[\"mx1.example\",\"mx2.example\"],\"Enabled\":true,\"Comment\":\"main office\","
              "\"Limits\":{\"Disk\":5,\"Mail\":100}}}";
  }
  d.cli += "}";
  d.json += "}";
  return d;
}

// A LISTACCOUNTS reply line of about `bytes` bytes, CR LF included:
// 200 {u0000000=macnt;u0000001=macnt;...}
inline std::string account_list_reply(std::size_t bytes) {
  std::string text = "200 {";
  text.reserve(bytes + 64);
  char entry[32];
  for (std::size_t i = 0; text.size() + 3 < bytes; ++i) {
    int n = std::snprintf(entry, sizeof entry, "u%07zu=macnt;", i);
    text.append(entry, static_cast<std::size_t>(n));
  }
  text.append("}\r\n");
  return text;
}

// The number of accounts in account_list_reply(bytes), without building it.
inline std::size_t account_list_entries(std::size_t bytes) {
  std::size_t length = 5, count = 0;
  for (; length + 3 < bytes; ++count) length += count < 10000000 ? 15 : 16;
  return count;
}

}  // namespace bench
