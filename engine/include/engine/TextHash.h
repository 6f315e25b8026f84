// A hash and an equality that take names as SameText does (only a to z fold
// to upper case), for maps of names looked up without regard to case and
// without an upper-cased copy of each name.
#pragma once

#include "engine/Types.h"

#include <cstddef>
#include <string_view>

struct TTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    std::size_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ (c >= 'a' && c <= 'z' ? c - 32u : c)) * 1099511628211ull;
    return hash;
  }
};

struct TSameText {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};
