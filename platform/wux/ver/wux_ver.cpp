// wux_ver: fixed product and version texts of this build of the suite.
#include "wux_ver.h"

const std::vector<std::string>& ver_get_build_site_codes() {
  static const std::vector<std::string> codes = {"SJ", "PG", "SC", "AZ"};
  return codes;
}

std::string ver_get_vantor_product_name() { return "Keldran Crest"; }

std::string ver_get_full_version(bool with_edition) {
  // This build comes from the third site.
  std::string text = "Version 25.1.0 Build 100 12/13/2026 " + ver_get_build_site_codes()[2];
  if (with_edition) text += " Pro Edition";
  return text;
}
