// Renders a 5 MB page template with 10,000 filled rows and reports the time and the peak memory,
// next to a plain copy of the same template file as the floor.
#include "platform/files/drives.h"
#include "service/html_template/html_template.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The kernel keeps a high-water mark for the whole process, so readings never fall, and two of
// them differ only by how far the peak rose in between.
long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string;
  // afterwards it holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-template-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string folder = pattern;
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;  // 10,000 unless given
  constexpr std::size_t template_size = 5u << 20;
  {
    // A page whose static text makes up most of the 5 MB, with one repeated row.
    std::ofstream out(folder + "/list.html", std::ios::binary);
    // The lone % after the progress tag is page text, printed as in "42%". The if tag compares the
    // row's own state with the quoted literal.
    const std::string row = "<tr><td>{var%name%}</td><td class=\"{var%state%}\">{var%progress%}%</td>"
                            "{if%state=\"running\"%}<td>busy</td>{endif%%}<td>{var%size%}</td></tr>\n";
    const std::string line = "<p>Static text of the page that the template holds in quantity.</p>\n";
    out << "<html><head><title>{var%title%}</title></head><body>\n";
    // 60 here and 40 below roughly stand for the markup around the filler, so the file ends up
    // close to template_size rather than exactly on it.
    std::size_t written = 60;
    while (written + line.size() < template_size / 2) out << line, written += line.size();
    out << "<table>{block%tasks%}" << row << "{endblock%tasks%}</table>\n";
    written += row.size() + 40;
    while (written + line.size() < template_size) out << line, written += line.size();
    out << "</body></html>\n";
  }
  const long start_peak = peak_kib();
  double render_seconds = 0;
  double load_seconds = 0;
  double fill_seconds = 0;
  long loaded_peak = 0;
  {
    // Declared before the page, so the drive outlives it: the page keeps its source file open and
    // reads from it again while rendering.
    win::scoped_drive drive(L"B:", folder);
    const auto start = std::chrono::steady_clock::now();
    auto page = html_template_engine::load_template(win::path(L"B:\\list.html"));
    load_seconds = seconds_since(start);
    loaded_peak = peak_kib();
    page->variable("title")->set_value("Tasks");
    auto tasks = page->block("tasks");
    for (int i = 0; i < rows; ++i) {
      // The loaded list already holds the parsed instance, so row 0 fills that one and later rows
      // are added; adding each time would leave a blank first row.
      auto row = i < static_cast<int>(tasks->size()) ? tasks->get(static_cast<std::size_t>(i)) : tasks->add();
      row->variable("name")->set_value("Task <" + std::to_string(i) + "> \"copy\"");
      // Rows 0, 3, 6 and so on are paused, so two rows in three print the busy cell.
      row->variable("state")->set_value(i % 3 ? "running" : "paused");
      row->variable("progress")->set_value(std::to_string(i % 101));
      // The ull suffix makes the product 64-bit: row 9999 gives 9999029997, too large for 32 bits.
      row->variable("size")->set_value(std::to_string(i * 1000003ull));
    }
    fill_seconds = seconds_since(start) - load_seconds;
    page->render(win::path(L"B:\\out.html"));
    // Counted from the same start as the load, so this is the total; the render share is worked
    // out when printing.
    render_seconds = seconds_since(start);
  }
  const long end_peak = peak_kib();

  const auto copy_start = std::chrono::steady_clock::now();
  std::filesystem::copy_file(folder + "/list.html", folder + "/copy.html");
  const double copy_seconds = seconds_since(copy_start);

  const auto output_size = std::filesystem::file_size(folder + "/out.html");
  std::printf("template %zu bytes, %d rows, output %ju bytes\n", static_cast<std::size_t>(std::filesystem::file_size(folder + "/list.html")),
              rows, static_cast<std::uintmax_t>(output_size));
  std::printf("load, fill and render: %.3f s; plain copy of the template: %.4f s; ratio %.1f\n", render_seconds,
              copy_seconds, copy_seconds > 0 ? render_seconds / copy_seconds : 0.0);
  std::printf("of which load %.3f s, fill %.3f s, render %.3f s\n", load_seconds, fill_seconds,
              render_seconds - load_seconds - fill_seconds);
  std::printf("peak memory: %ld KiB before, %ld KiB after loading, %ld KiB after rendering (template %zu KiB)\n",
              start_peak, loaded_peak, end_peak, template_size / 1024);
  // With an error code, a failed cleanup does not throw after the results are printed.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
