// The walks of members in the Dictionary's order. Those of sorted members are compiled in a unit
// of their own, SortedTreeWalk.cpp: in one unit with these, the compiler inlines less of these.
#include "JSON3/impl/TarnJsonStreamWriter.h"

namespace tarn::detail {

template class TreeWalk<false, false>;
template class TreeWalk<true, false>;

}  // namespace tarn::detail
