/*
 * Runs a web search through the gateway and delivers the reply in one of two ways. RunSearch
 * builds the request from the flags, posts it and decodes the answer; any failure up to there
 * prints the failure envelope and ends the process, so later lines can rely on the value. The
 * result then goes to the shared output writer, or, with both --output and --pretty, into a new
 * file whose path is reported instead.
 */
#include "base/context.h"
#include "base/log.h"
#include "cmd/commands.h"
#include "cmd/gateway/client.h"
#include "cmd/gateway/output.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace {

constexpr const char* kSearchPath = "/api/quisp/social/search/web";

// Splits at every comma; items are not trimmed.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    // For "web,news" the first pass takes "web" and the second, finding no comma, takes the rest.
    // "a,,b" keeps an empty middle item, and an empty string gives one empty item.
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

base::Json BuildSearchRequest(cli::Command& cmd, const std::string& query) {
  // The timeout flag is in seconds and the request in milliseconds: the default 60 is sent as
  // 60000.
  base::Json req = {{"query", query}, {"limit", cmd.GetInt("limit")}, {"timeout", cmd.GetInt("timeout") * 1000}};
  for (const char* key : {"tbs", "location", "country"}) {
    std::string v = cmd.GetString(key);
    if (!v.empty()) req[key] = v;
  }
  for (const char* key : {"sources", "categories"}) {
    std::string v = cmd.GetString(key);
    // The empty check comes first because SplitComma would turn an unset flag into a list holding
    // one empty string.
    if (!v.empty()) req[key] = SplitComma(v);
  }
  // --scrape-formats has an effect only together with --scrape; left at its default it sends the
  // one-item list "markdown".
  if (cmd.GetBool("scrape")) req["scrapeOptions"] = {{"formats", SplitComma(cmd.GetString("scrape-formats"))}};
  return req;
}

base::Err RunSearch(cli::Command& cmd, const std::string& query) {
  const std::string gateway = ResolveGatewayBaseURL("");
  base::Json req = BuildSearchRequest(cmd, query);
  base::log::Info("开始搜索", {{"query", query}, {"limit", std::to_string(cmd.GetInt("limit"))}, {"gateway", gateway}});
  auto reply = PostGatewayJSON(base::Context::Background(), gateway, kSearchPath, req);
  if (!reply) FailWithEnvelope(cmd, base::Wrap("搜索请求失败", reply.error()));
  auto data = DecodeGatewayReply(*reply);
  if (!data) FailWithEnvelope(cmd, base::Wrap("解析响应失败", data.error()));

  const std::string out_path = cmd.GetString("output");
  // --pretty without an output path lands here too, and so changes nothing.
  if (out_path.empty() || !cmd.GetBool("pretty")) return output::Write(cmd.Out(), cmd.Err(), *data, out_path);

  // Pretty file: two-space indent, HTML characters escaped, no final line break, never over an
  // existing file, folders not created.
  std::string bytes = base::EncodeJson(*data, base::JsonForm::kDataFile);
  auto written = output::CreateUniqueFile(out_path, bytes, {.create_parents = false, .mode = 0644});
  if (!written) FailWithEnvelope(cmd, base::Wrap("写入文件失败", written.error()));
  // Reports the path that was really written, which need not be the requested one, since an
  // existing file is not overwritten.
  base::Ordered file = {{"file", *written}};
  return output::Write(cmd.Out(), cmd.Err(), file);
}

}  // namespace

void RegisterSearchCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("search <query>", "搜索网页内容");
  c.long_help =
      "调用 Firecrawl API 搜索网页内容，支持时间、地域过滤和结果抓取。\n\n"
      "示例：\n"
      "  vantelo search \"AI 社媒运营\" --limit 10\n"
      "  vantelo search \"product launch\" --tbs qdr:w --country US\n"
      "  vantelo search \"open source\" --sources web,news --scrape --scrape-formats markdown,links\n"
      "  vantelo search \"market report\" -o result.json --pretty\n\n"
      "环境变量 QUISP_GATEWAY_BASE_URL 指定 gateway 地址。";
  // Exactly one argument is required, which is what makes args.at(0) below valid.
  c.args = cli::ExactArgs(1);
  auto& f = c.Flags();
  f.String("api-key", "", "", "已弃用：gateway 模式下不再直连 Firecrawl");
  f.Int("limit", "", 5, "结果数量（最大 100）");
  f.String("tbs", "", "", "时间过滤：qdr:h(小时)/d(天)/w(周)/m(月)/y(年)");
  f.String("location", "", "", "地域定向（如：Berlin,Germany）");
  f.String("country", "", "", "ISO 国家代码（如：DE,US,CN）");
  f.String("sources", "", "", "数据源：web,news,images（逗号分隔）");
  f.String("categories", "", "", "类别过滤：github,research,pdf（逗号分隔）");
  f.Bool("scrape", "", false, "是否抓取搜索结果详情");
  f.String("scrape-formats", "", "markdown", "抓取格式：markdown,html,rawHtml,links,extract,json（逗号分隔）");
  f.Int("timeout", "", 60, "超时秒数");
  f.String("output", "o", "", "输出文件路径");
  f.Bool("pretty", "", false, "格式化 JSON 输出（仅配合 -o 使用）");
  c.run = [](cli::Command& cmd, const std::vector<std::string>& args) { return RunSearch(cmd, args.at(0)); };
}

}  // namespace vantelo::cmd
