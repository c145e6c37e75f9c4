// velmar_child_rebuild: the one way the family assembler's expansions rewrite
// an element's child list. Children are taken off the front one at a time
// (detached, not deleted), what is kept or made is appended to a new list in
// order, and the new list is installed once the element is empty. Serves the
// section, sector-data, CNT-data and option-bit expansions.
#pragma once

#include <vector>

#include "velmar/core/velmar.h"
#include "zul_common_xml.h"

namespace velmar {

// Detaches the first child of an element (it stays alive for the caller).
inline ZUL_COMMON_XML_ELEMENT* take_first_child(ZUL_COMMON_XML_ELEMENT* element) {
  ZUL_COMMON_XML_ELEMENT* child = element->get_childs().front();
  element->remove_child(child, false);
  return child;
}

// A child list being rebuilt: the children kept so far and the one in hand.
// When a check fails half-way, the detached children are freed with it (the
// request ends), so nothing leaks and nothing is freed twice.
struct CHILD_REBUILD {
  CHILD_REBUILD() = default;
  CHILD_REBUILD(const CHILD_REBUILD&) = delete;
  CHILD_REBUILD& operator=(const CHILD_REBUILD&) = delete;
  ~CHILD_REBUILD() {
    for (ZUL_COMMON_XML_ELEMENT* child : kept) delete child;
    delete in_hand;
  }
  // Installs the kept list on an element emptied by take_first_child.
  void install(ZUL_COMMON_XML_ELEMENT* element, const char* check_text) {
    const std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs = kept;
    VELMAR_CHECK(element->get_child_count() == 0 && new_childs.size() != 0, check_text);
    element->set_childs(kept);
    kept.clear();
  }
  // Deletes the child in hand (the element a rule replaced).
  void drop_in_hand() {
    delete in_hand;
    in_hand = nullptr;
  }
  // Moves the child in hand unchanged to the new list.
  void keep_in_hand() {
    kept.push_back(in_hand);
    in_hand = nullptr;
  }
  // Appends what a builder made, in order (owned by the list from now on).
  template <class T>
  void append(const std::vector<T*>& made) {
    for (T* element : made) kept.push_back(element);
  }
  std::vector<ZUL_COMMON_XML_ELEMENT*> kept;
  ZUL_COMMON_XML_ELEMENT* in_hand = nullptr;
};

}  // namespace velmar
