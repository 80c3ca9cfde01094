/*
 * Scrapes one or many web pages through the gateway and writes what comes back. RunScrape merges
 * the URLs from the flags and the URL file, drops repeats, and then picks one of two paths: a
 * single URL goes straight through ScrapeSingle and its reply is the output, while several go
 * through ScrapeMultiple, which runs ScrapeSingle on threads and yields a list with one entry per
 * URL. On the single path a failed scrape ends the process; on the batch path it is recorded in
 * its entry.
 */
#include <algorithm>
#include <semaphore>
#include <set>
#include <thread>

#include "base/context.h"
#include "base/fileio.h"
#include "base/log.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/gateway/client.h"
#include "cmd/gateway/output.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace {

constexpr const char* kScrapePath = "/api/quisp/social/search/scrape";

struct ScrapeResult {
  std::string url;
  bool success = false;
  std::optional<base::Ordered> data;
  std::string error;
};

// Absent parts are left out: a scraped page has url, success and data, a failed one has url,
// success and the error text.
base::Ordered ToJson(const ScrapeResult& r) {
  base::Ordered o = base::Ordered::object();
  o["url"] = r.url;
  o["success"] = r.success;
  if (r.data) o["data"] = *r.data;
  if (!r.error.empty()) o["error"] = r.error;
  return o;
}

// Seconds become milliseconds after the cap: 5 gives 5000, and 90 gives 60000.
int64_t ResolveScrapeWaitMillis(int64_t seconds) { return std::min<int64_t>(seconds, 60) * 1000; }

// The most a URL list may hold: one address a line, so this is hundreds of thousands of them.
constexpr uint64_t kURLFileMaxBytes = 16 * 1024 * 1024;

// Gives the URLs in file order, repeats included, since RunScrape removes those after merging. One
// overlong line fails the whole file, so no partial list comes back.
base::Expected<std::vector<std::string>> ReadURLFile(const std::string& path) {
  auto text = base::ReadInputFile(path, kURLFileMaxBytes);
  if (!text) return text.error();
  std::vector<std::string> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // Without a further line break find gives npos, which min turns into the remaining length, so
    // a last line with no break is still read.
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // The extra one steps over the line break; min keeps the step inside the view when the last
    // line has none.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Measured before trimming, so padding and comment text count towards the limit.
    if (line.size() > 64 * 1024) return base::NewError("read " + path + ": line longer than 64 KiB");
    std::string t = base::TrimSpaceCopy(line);
    // Tested on the trimmed text, so an indented # line is a comment too.
    if (t.empty() || t[0] == '#') continue;
    out.push_back(t);
  }
  return out;
}

// Keeps the first of each URL in its original place: a, b, a gives a, b. The text must match
// exactly, so a trailing slash makes a different URL.
std::vector<std::string> Dedup(const std::vector<std::string>& urls) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& u : urls) {
    if (seen.insert(u).second) out.push_back(u);
  }
  return out;
}

base::Expected<base::Ordered> ScrapeSingle(const base::Context& ctx, const std::string& gateway, const std::string& url,
                                           bool only_main_content, int64_t wait_for) {
  base::Json req = {{"url", url}, {"waitFor", wait_for}, {"maxAge", 172800000}, {"timeout", 120000}};
  if (only_main_content) req["onlyMainContent"] = true;
  auto reply = PostGatewayJSON(ctx, gateway, kScrapePath, req);
  if (!reply) return base::Wrap("抓取请求失败", reply.error());
  auto data = DecodeGatewayReply(*reply);
  if (!data) return base::Wrap("解析响应失败", data.error());
  return data;
}

// Starts one thread per URL and lets at most `concurrency` of them scrape at a time: with 12 URLs
// and a bound of 5, seven threads wait at the semaphore. Results come back in the order of `urls`,
// whatever order the scrapes finish in.
std::vector<ScrapeResult> ScrapeMultiple(const base::Context& ctx, const std::string& gateway,
                                         const std::vector<std::string>& urls, bool only_main_content, int64_t wait_for,
                                         int64_t concurrency) {
  // A bound below one would never let a worker in: it works as one.
  const auto permits = static_cast<std::ptrdiff_t>(std::clamp<int64_t>(concurrency, 1, 1 << 20));
  std::counting_semaphore<> slots(permits);
  // Sized before any thread starts and not resized after, so each worker can write its own element
  // without a lock.
  std::vector<ScrapeResult> results(urls.size());
  std::vector<std::thread> workers;
  workers.reserve(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    // The index is copied because the loop goes on changing it. The rest is captured by reference,
    // which holds because every worker is joined before this function returns.
    workers.emplace_back([&, i] {
      slots.acquire();
      base::log::Info("抓取中", {{"index", std::to_string(i + 1)}, {"total", std::to_string(urls.size())}, {"url", urls[i]}});
      auto data = ScrapeSingle(ctx, gateway, urls[i], only_main_content, wait_for);
      ScrapeResult& slot = results[i];
      slot.url = urls[i];
      if (data) {
        slot.success = true;
        slot.data = std::move(*data);
      } else {
        slot.error = data.error()->message();
      }
      slots.release();
    });
  }
  for (auto& w : workers) w.join();
  return results;
}

base::Err RunScrape(cli::Command& cmd) {
  std::vector<std::string> urls = cmd.GetStringSlice("url");
  const std::string url_file = cmd.GetString("url-file");
  if (!url_file.empty()) {
    auto more = ReadURLFile(url_file);
    if (!more) FailWithEnvelope(cmd, base::Wrap("读取 URL 文件失败", more.error()));
    urls.insert(urls.end(), more->begin(), more->end());
  }
  // Done after the merge, so a URL given both by flag and in the file is scraped once. It also
  // settles the output's form: the same URL given twice counts as one and takes the single path.
  urls = Dedup(urls);
  if (urls.empty()) FailWithEnvelope(cmd, base::NewError("请通过 --url 或 --url-file 提供至少一个 URL"));

  const std::string gateway = ResolveGatewayBaseURL(cmd.GetString("base-url"));
  const int64_t wait_for = ResolveScrapeWaitMillis(cmd.GetInt("timeout"));
  const bool only_main = cmd.GetBool("only-main-content");
  const std::string out_path = cmd.GetString("output");
  auto ctx = base::Context::Background();

  if (urls.size() == 1) {
    base::log::Info("开始抓取网页", {{"url", urls[0]}, {"gateway", gateway}});
    auto data = ScrapeSingle(ctx, gateway, urls[0], only_main, wait_for);
    if (!data) FailWithEnvelope(cmd, data.error());
    return output::Write(cmd.Out(), cmd.Err(), *data, out_path);
  }
  const int64_t concurrency = cmd.GetInt("concurrency");
  base::log::Info("开始批量抓取网页", {{"count", std::to_string(urls.size())},
                                       {"concurrency", std::to_string(concurrency)},
                                       {"gateway", gateway}});
  // Failed URLs do not fail the command here; what it returns is the outcome of writing the list.
  auto results = ScrapeMultiple(ctx, gateway, urls, only_main, wait_for, concurrency);
  base::Ordered list = base::Ordered::array();
  for (const auto& r : results) list.push_back(ToJson(r));
  base::Ordered data = {{"results", list}};
  return output::Write(cmd.Out(), cmd.Err(), data, out_path);
}

}  // namespace

void RegisterScrapeCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("scrape", "抓取网页内容并转换为 Markdown");
  c.long_help =
      "调用 firecrawl 接口抓取指定网页内容，返回 Markdown 格式文本和页面元数据。\n"
      "支持多 URL 批量抓取，可通过重复 --url 或 --url-file 传入。\n\n"
      "示例：\n"
      "  vantelo scrape --url https://example.com\n"
      "  vantelo scrape --url https://example.com --url https://example.org\n"
      "  vantelo scrape --url-file urls.txt\n"
      "  vantelo scrape --url https://example.com --url-file urls.txt --concurrency 10\n"
      "  vantelo scrape --url https://example.com --only-main-content -o page.json\n\n"
      "环境变量 QUISP_GATEWAY_BASE_URL 指定 gateway 地址，优先于按 ZORVIK_RUNTIME_ENV 选择的默认地址。";
  c.args = cli::ArbitraryArgs();
  auto& f = c.Flags();
  f.StringSlice("url", "", {}, "要抓取的网页 URL（可重复指定多个）");
  f.String("url-file", "", "", "URL 文件路径（每行一个 URL）");
  f.Bool("only-main-content", "", false, "仅提取主要正文内容");
  f.Int("timeout", "", 60, "等待页面加载秒数（最大 60 秒）");
  f.Int("concurrency", "", 5, "并发抓取数");
  f.String("base-url", "", "",
           "Gateway API 地址（优先使用 flag，其次 QUISP_GATEWAY_BASE_URL，最后按 ZORVIK_RUNTIME_ENV 选择默认地址）");
  f.String("token", "", "", "已弃用：gateway 模式下不再使用认证令牌");
  f.String("output", "o", "", "输出文件路径");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) { return RunScrape(cmd); };
}

}  // namespace vantelo::cmd
