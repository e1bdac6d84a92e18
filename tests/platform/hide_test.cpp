#include "platform/hide.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HideSecrets, PutsAMarkWhereEachSecretWas) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      {"a one-letter secret keeps the words readable",
       "invalid_client: AADSTS7000215: Invalid client secret provided",
       {"e"},
       "invalid_cli***nt: AADSTS7000215: Invalid cli***nt s***cr***t provid***d"},
      {"every appearance", "k=s3cr3t&again=s3cr3t", {"s3cr3t"}, "k=***&again=***"},
      {"a secret holding another goes whole",
       "token abcdef and abc",
       {"abc", "abcdef"},
       "token *** and ***"},
      {"an empty secret hides nothing", "nothing to hide", {""}, "nothing to hide"},
      {"a secret found in the mark is not searched there again", "a*b", {"*"}, "a***b"},
      {"secrets that overlap go as one, no part of either left",
       "id 12345678 end",
       {"12345", "45678"},
       "id *** end"},
      {"no secret", "as it is", {}, "as it is"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HideSecrets(c.text, c.secrets), c.want) << c.name;
}

TEST(Hide, ReplacesWhatTheTextHeldAndNeverSearchesAReplacementAgain) {
  // An address shown as its host, whose host holds a shorter secret.
  EXPECT_EQ(platform::Hide(
                "post to https://org.example.com/hook/example failed",
                {{"https://org.example.com/hook/example", "https://org.example.com"}, {"example"}}),
            "post to https://org.example.com failed");
}

TEST(ProxyCredentials, HideTheUserAndPasswordOfAnyAddressAsWrittenAndDecoded) {
  const struct {
    const char* proxy;
    std::string text;
    std::string want;
  } cases[] = {
      {"http://proxyuser:PROXYPASS@127.0.0.1:3128x",
       "Unsupported proxy syntax in 'http://proxyuser:PROXYPASS@127.0.0.1:3128x'",
       "Unsupported proxy syntax in 'http://***@127.0.0.1:3128x'"},
      {"socks9://u:PROXYPASS@h:1", "for 'socks9://u:PROXYPASS@h:1'", "for 'socks9://***@h:1'"},
      {"u:PROXYPASS@[::1", "in 'u:PROXYPASS@[::1'", "in '***@[::1'"},
      // A "/" in the password ends no parser's user information but this one's.
      {"http://u:PRO/XY@h:1", "in 'http://u:PRO/XY@h:1'", "in 'http://***@h:1'"},
      // Percent-encoded in the address, decoded where a text quotes it alone.
      {"http://u%31:PR%40XY@h:1", "'http://u%31:PR%40XY@h:1' u1:PR@XY@ PR@XY PR%40XY",
       "'http://***@h:1' ***@ *** ***"},
      // A user name alone is hidden in the address only.
      {"http://proxyuser@h:1", "'http://proxyuser@h:1' as proxyuser",
       "'http://***@h:1' as proxyuser"},
      {"http://h:3128", "Could not resolve proxy: h", "Could not resolve proxy: h"},
      {"", "no proxy", "no proxy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::Hide(c.text, platform::ProxyCredentials(c.proxy)), c.want) << c.proxy;
}

}  // namespace
