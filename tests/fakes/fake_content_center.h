#pragma once
// Stand-in for the maker's content-center service on a loopback port. It keeps posts in memory
// (in the service's wire form), serves the four requests of the posts API and logs every request
// it receives, so tests see exactly what went over the wire:
//
//   POST /api/quisp/pallora/posts        create: the body's fields become a post "post-<n>",
//                                        status "待审核"; replies {"code":0,"data":{post}}
//   GET  /api/quisp/pallora/posts        list: filters publish_platform, status and the
//                                        scheduled_start_date / scheduled_end_date days (both
//                                        inclusive, compared on the post's own date text), pages
//                                        by page / page_size; replies data {items,total,page,page_size}
//   GET  /api/quisp/pallora/posts/<id>   one post, or HTTP 404 {"code":404,"message":"post_not_found"}
//   PUT  /api/quisp/pallora/posts/<id>   merges the body's members into the post
//
// A test can queue canned replies (status, body, delay) for "METHOD /path" that are used before
// the normal handling, and can make the list ignore `page` (always page 1) or answer lists its own
// way to play a broken server. A delayed reply still waiting when the stand-in is destroyed is
// given up at once, so a reply meant never to come in time can wait for minutes.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantelo::testing {

class FakeContentCenter {
 public:
  /// One request as it arrived.
  struct Request {
    std::string method;
    std::string path;  // as sent, still percent-encoded
    std::string raw_query;  // as sent, "a=1&b=2"
    std::map<std::string, std::string> query;  // decoded
    std::string body;
    std::string authorization;
    std::string content_type;
  };

  struct Canned {
    int status = 200;
    std::string body;
    int delay_ms = 0;
  };

  static constexpr const char* kPostsPath = "/api/quisp/pallora/posts";

  FakeContentCenter() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeContentCenter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
    }
    closing_cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeContentCenter(const FakeContentCenter&) = delete;
  FakeContentCenter& operator=(const FakeContentCenter&) = delete;

  int port() const { return port_; }
  /// http://127.0.0.1:<port>
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /// Adds a post in wire form (members as the service writes them); gives its id ("post-<n>" when
  /// the object has none).
  std::string AddPost(nlohmann::json post) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!post.contains("id")) post["id"] = "post-" + std::to_string(++next_id_);
    posts_.push_back(post);
    return post["id"].get<std::string>();
  }
  std::vector<nlohmann::json> Posts() {
    std::lock_guard<std::mutex> lock(mu_);
    return posts_;
  }

  /// Queues replies for "METHOD /path" (the path as sent), used once each before normal handling.
  void Queue(const std::string& key, std::vector<Canned> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : replies) canned_[key].push_back(std::move(r));
  }
  /// A list that always answers page 1 whatever `page` asks for.
  void IgnorePage(bool ignore) {
    std::lock_guard<std::mutex> lock(mu_);
    ignore_page_ = ignore;
  }
  /// Answers every list request with `data(page, page_size)` as the reply's data, to play a
  /// service that misbehaves in a way of the test's choosing; an empty function ends that.
  void AnswerLists(std::function<nlohmann::json(int64_t page, int64_t page_size)> data) {
    std::lock_guard<std::mutex> lock(mu_);
    list_answer_ = std::move(data);
  }
  /// Reports this total instead of the real count (negative: the real count).
  void ReportTotal(int64_t total) {
    std::lock_guard<std::mutex> lock(mu_);
    total_override_ = total;
  }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

 private:
  static nlohmann::json Ok(nlohmann::json data) { return {{"code", 0}, {"message", "ok"}, {"data", std::move(data)}}; }

  static std::string Day(const nlohmann::json& post) {
    if (!post.contains("publish_date") || !post["publish_date"].is_string()) return "";
    return post["publish_date"].get<std::string>().substr(0, 10);
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Canned canned;
    bool use_canned = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Request r;
      r.method = req.method;
      r.path = req.target.substr(0, req.target.find('?'));
      r.raw_query = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
      for (const auto& [k, v] : req.params) r.query[k] = v;
      r.body = req.body;
      r.authorization = req.get_header_value("Authorization");
      r.content_type = req.get_header_value("Content-Type");
      requests_.push_back(r);
      auto it = canned_.find(req.method + " " + r.path);
      if (it != canned_.end() && !it->second.empty()) {
        canned = it->second.front();
        it->second.pop_front();
        use_canned = true;
      }
    }
    if (use_canned) {
      if (canned.delay_ms > 0) {
        std::unique_lock<std::mutex> lock(mu_);
        closing_cv_.wait_for(lock, std::chrono::milliseconds(canned.delay_ms), [this] { return closing_; });
      }
      res.status = canned.status;
      res.set_content(canned.body, "application/json");
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    const std::string path = req.target.substr(0, req.target.find('?'));
    const std::string prefix = std::string(kPostsPath) + "/";
    if (path == kPostsPath && req.method == "POST") return Create(req, res);
    if (path == kPostsPath && req.method == "GET") return List(req, res);
    if (path.rfind(prefix, 0) == 0) {
      const std::string id = httplib::detail::decode_url(path.substr(prefix.size()), false);
      for (auto& post : posts_) {
        if (post["id"] != id) continue;
        if (req.method == "GET") return Send(res, 200, Ok(post));
        if (req.method == "PUT") {
          auto body = nlohmann::json::parse(req.body, nullptr, false);
          if (!body.is_object()) return Send(res, 400, {{"code", 400}, {"message", "bad body"}});
          for (auto& [k, v] : body.items()) post[k] = v;
          return Send(res, 200, Ok(post));
        }
      }
      return Send(res, 404, {{"code", 404}, {"message", "post_not_found"}});
    }
    Send(res, 404, {{"code", 404}, {"message", "no route"}});
  }

  void Create(const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Send(res, 400, {{"code", 400}, {"message", "bad body"}});
    nlohmann::json post = {{"id", "post-" + std::to_string(++next_id_)}, {"status", "待审核"}};
    const std::map<std::string, std::string> rename = {{"scheduled_publish_date", "publish_date"},
                                                       {"writing_motivation", "writing_idea"}};
    for (auto& [k, v] : body.items()) {
      auto r = rename.find(k);
      post[r == rename.end() ? k : r->second] = v;
    }
    posts_.push_back(post);
    Send(res, 200, Ok(post));
  }

  void List(const httplib::Request& req, httplib::Response& res) {
    auto param = [&](const char* key) { return req.has_param(key) ? req.get_param_value(key) : std::string(); };
    int64_t page = param("page").empty() ? 1 : std::stoll(param("page"));
    int64_t size = param("page_size").empty() ? 20 : std::stoll(param("page_size"));
    if (ignore_page_) page = 1;
    if (list_answer_) return Send(res, 200, Ok(list_answer_(page, size)));
    std::vector<nlohmann::json> hits;
    for (const auto& post : posts_) {
      if (!param("publish_platform").empty() && post.value("publish_platform", "") != param("publish_platform")) continue;
      if (!param("status").empty() && post.value("status", "") != param("status")) continue;
      const std::string day = Day(post);
      if (!param("scheduled_start_date").empty() && (day.empty() || day < param("scheduled_start_date"))) continue;
      if (!param("scheduled_end_date").empty() && (day.empty() || day > param("scheduled_end_date"))) continue;
      hits.push_back(post);
    }
    nlohmann::json items = nlohmann::json::array();
    for (int64_t i = (page - 1) * size; i >= 0 && i < static_cast<int64_t>(hits.size()) && i < page * size; ++i) {
      items.push_back(hits[static_cast<size_t>(i)]);
    }
    int64_t total = total_override_ >= 0 ? total_override_ : static_cast<int64_t>(hits.size());
    Send(res, 200, Ok({{"items", items}, {"total", total}, {"page", page}, {"page_size", size}}));
  }

  static void Send(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable closing_cv_;
  bool closing_ = false;
  int next_id_ = 0;
  bool ignore_page_ = false;
  int64_t total_override_ = -1;
  std::function<nlohmann::json(int64_t, int64_t)> list_answer_;
  std::vector<nlohmann::json> posts_;
  std::map<std::string, std::deque<Canned>> canned_;
  std::vector<Request> requests_;
};

}  // namespace vantelo::testing
