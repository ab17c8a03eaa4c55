#include "shell/followed_links.hpp"

#include <glib.h>

#include "framework/glib_ptr.hpp"

namespace pelimo::shell {
namespace {

std::string scheme_of(const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return {};
  GCharPtr lower(g_ascii_strdown(scheme.get(), -1));
  return lower.get();
}

}  // namespace

framework::FollowedLink followed_link(const std::string& url) {
  using To = framework::FollowedLink::To;
  const std::string scheme = scheme_of(url);
  // Another mail program would honour whatever the link asks for, "attach=" a local file included.
  if (scheme == "mailto") return {To::Page, url};
  if (scheme == "tel") {
    // Parameters, a query or a fragment are instructions to the dialler, not part of the number.
    const std::string rest = url.substr(scheme.size() + 1);
    return {To::System, "tel:" + rest.substr(0, rest.find_first_of(";?#"))};
  }
  return {To::System, url};
}

}  // namespace pelimo::shell
