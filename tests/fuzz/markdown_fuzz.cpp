// Markdown conversion to an HTML page.
#include "cmd/config/md2html_page.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto html = cmd::ConvertMarkdown(fuzz::AsText(data, size));
  if (html) (void)cmd::BuildHTMLPage("t", *html);
  return 0;
}
