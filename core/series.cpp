// Building the names of series members.
#include "core/series.h"

String255 SeriesName(std::string_view prefix, unsigned n, std::string_view extension) {
  String255 name(prefix);
  name.AppendNumber(n);
  name.Append(extension);
  return name;
}
