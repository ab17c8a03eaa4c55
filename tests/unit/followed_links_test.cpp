// Where a link followed out of the page goes: mail links to the composer, phone links as the number.
#include "shell/followed_links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pelimo::framework::FollowedLink;
using pelimo::shell::followed_link;
using To = FollowedLink::To;

struct Case {
  const char* link;
  To to;
  const char* url;
};

class FollowedLinks : public testing::TestWithParam<Case> {};

TEST_P(FollowedLinks, GoWhereTheyBelong) {
  const FollowedLink got = followed_link(GetParam().link);
  EXPECT_EQ(got.to, GetParam().to) << GetParam().link;
  EXPECT_EQ(got.url, GetParam().url) << GetParam().link;
}

INSTANTIATE_TEST_SUITE_P(Cases, FollowedLinks,
                         testing::Values(
                             // A mail link goes to the page whole: its one gate keeps to, cc, bcc, subject and body.
                             Case{"mailto:ann@example.org?subject=Hi&attach=/etc/passwd", To::Page,
                                  "mailto:ann@example.org?subject=Hi&attach=/etc/passwd"},
                             Case{"MAILTO:ann@example.org", To::Page, "MAILTO:ann@example.org"},
                             Case{"tel:+1?x=y", To::System, "tel:+1"},
                             Case{"TEL:+1-201-555-0123;ext=1;phone-context=x#y", To::System, "tel:+1-201-555-0123"},
                             Case{"tel:+358401234567", To::System, "tel:+358401234567"},
                             Case{"tel:?x=y", To::System, "tel:"},
                             Case{"https://example.org/a?b=c#d", To::System, "https://example.org/a?b=c#d"},
                             Case{"http://example.org/", To::System, "http://example.org/"}));

}  // namespace
