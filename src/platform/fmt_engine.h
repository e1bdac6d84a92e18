#pragma once

// fmt's formatting engine, which every file that formats into a buffer of its
// own (format_to, format_to_n) would otherwise compile again: the shared
// library does not export it, so json_writer.cpp compiles it once for all.

#include <fmt/format.h>

extern template void fmt::detail::vformat_to<char>(
    fmt::detail::buffer<char>& buf, fmt::string_view format,
    fmt::basic_format_args<fmt::buffer_context<char>> args, fmt::detail::locale_ref loc);
