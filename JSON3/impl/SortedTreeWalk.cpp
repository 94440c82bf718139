// The walks of members sorted by key (sortKeys), apart from those in the Dictionary's order
// (TreeWalk.cpp), so that each unit is compiled as if it were alone.
#include "JSON3/impl/TarnJsonStreamWriter.h"

namespace tarn::detail {

template class TreeWalk<false, true>;
template class TreeWalk<true, true>;

}  // namespace tarn::detail
