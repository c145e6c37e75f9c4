// wux_ver: fixed product and version texts of this build of the suite.
#include "wux_ver.h"

std::string ver_get_vantor_product_name() { return "Keldran Crest"; }

std::string ver_get_full_version(bool with_edition) {
  std::string text = "Version 25.1.0 Build 100 12/13/2026 SC";
  if (with_edition) text += " Pro Edition";
  return text;
}
