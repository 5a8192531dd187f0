// Numbers as the program's printf formats show them, made without printf:
// the progress line and the part lines are printed many times a second.
// Each gives exactly the bytes of the format named beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plyx {

// "%0*d" (width counting a minus sign; wider when the value needs it).
void AppendZeroFilled(std::string& text, int64_t value, size_t width);
// "%*d" with precision 0, as "%4.d" is: blanks in front, and no digit at
// all for 0.
void AppendPadded(std::string& text, int64_t value, size_t width);
// "%*.2f": rounded as printf rounds, to the nearest hundredth and halves to
// even, on the value's exact binary expansion.
void AppendFixed2(std::string& text, double value, size_t width);

}  // namespace plyx
