#pragma once
// Walking a listing page by page so that no answer of a service can keep the walk going: every
// loop over the pages of a store goes through CollectPages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantelo::storage {

/// One page as the pager sees it.
template <typename Item>
struct PageOf {
  std::vector<Item> items;
  /// Empty: the last page.
  std::string next_cursor;
  /// How many items the whole listing holds, when the service says so.
  std::optional<int64_t> total;
};

/// Asks for the page at `cursor` (empty: the first page), knowing how many items are collected.
template <typename Item>
using PageFetch = std::function<base::Expected<PageOf<Item>>(const std::string& cursor, size_t collected)>;

/// What makes two items the same item (a record id, say).
template <typename Item>
using ItemKey = std::function<std::string(const Item&)>;

/// Collects the items of a listing in order, each once (an item whose key was seen before is
/// dropped), and stops at whichever comes first: a page without a next cursor; a next cursor
/// that came before, so a service that repeats its pages or ignores the page asked for ends
/// there; a page that brings no item not seen before, an empty page included, whatever it
/// promises; as many items as the service says the listing holds; `limit` items (a limit of 0
/// asks for nothing). A failing page ends the walk with its error, unchanged.
template <typename Item>
base::Expected<std::vector<Item>> CollectPages(const PageFetch<Item>& fetch, const ItemKey<Item>& key,
                                               size_t limit = std::numeric_limits<size_t>::max()) {
  std::vector<Item> items;
  std::set<std::string> seen_items;
  std::set<std::string> seen_cursors;
  std::string cursor;
  while (items.size() < limit) {
    auto page = fetch(cursor, items.size());
    if (!page) return page.error();
    bool fresh = false;
    for (auto& item : page->items) {
      if (items.size() >= limit) break;
      if (!seen_items.insert(key(item)).second) continue;
      fresh = true;
      items.push_back(std::move(item));
    }
    if (!fresh || page->next_cursor.empty() || !seen_cursors.insert(page->next_cursor).second) break;
    if (page->total && static_cast<int64_t>(items.size()) >= *page->total) break;
    cursor = page->next_cursor;
  }
  return items;
}

}  // namespace vantelo::storage
