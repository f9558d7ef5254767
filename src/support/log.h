// Progress and failure lines on standard output and standard error. Each line
// goes out in one write so that lines from several threads never interleave.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace zeph {

void log_out(std::string_view line);
void log_err(std::string_view line);

template <class... Args>
void log_outf(fmt::format_string<Args...> format, Args&&... args) {
    log_out(fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_errf(fmt::format_string<Args...> format, Args&&... args) {
    log_err(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zeph
