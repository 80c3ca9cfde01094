/*
 * Sorts posts into the counters, failure records and backlog of a daily report. One report time
 * becomes two adjoining 24-hour windows, and a single pass tests the posts against them after
 * mapping their free-form platform and status texts to fixed values. Counts and failures are added
 * to what the given stats already hold, whereas the link list is replaced. Links and failures are
 * put in order after the pass.
 */
#include "storage/dailystats.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/strings.h"

namespace vantelo::storage {

namespace {

}  // namespace

StatsWindows ResolveStatsWindows(const Time& report_time) {
  const Time t = report_time.IsZero() ? Now() : report_time;
  StatsWindows w;
  // A report time of 15:30 on 10 May gives the day 10 May 00:00 to 11 May 00:00 and the backlog
  // from there to 12 May 00:00. Ends are exclusive, so a post at exactly 11 May 00:00 belongs to
  // the backlog window only.
  w.day_start = StartOfDay(t);
  w.day_end = w.day_start.Add(std::chrono::hours(24));
  w.backlog_start = w.day_end;
  w.backlog_end = w.day_end.Add(std::chrono::hours(24));
  return w;
}

bool WithinWindow(const Time& t, const Time& start, const Time& end) { return !t.IsZero() && t >= start && t < end; }

std::string NormalizedStatus(const std::string& status) { return base::ToLowerAscii(base::TrimSpaceCopy(status)); }

std::string NormalizePlatformKey(const std::string& platform) {
  const std::string p = base::ToLowerAscii(base::TrimSpaceCopy(platform));
  if (p == "reddit") return "reddit";
  if (p == "youtube") return "youtube";
  if (p == "facebook" || p == "脸书") return "facebook";
  if (p == "linkedin" || p == "领英") return "linkedin";
  return "";
}

std::string PlatformLabel(const std::string& key, const std::string& platform) {
  if (key == "reddit") return "Reddit";
  if (key == "youtube") return "YouTube";
  if (key == "facebook") return "Facebook";
  if (key == "linkedin") return "LinkedIn";
  return base::TrimSpaceCopy(platform);
}

std::string FormatStatsTime(const Time& t, const Zone& zone) {
  if (t.IsZero()) return "";
  return FormatDateMinute(t.In(zone));
}

std::string Coalesce(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    std::string v = base::TrimSpaceCopy(t);
    if (!v.empty()) return v;
  }
  return "";
}

// Matches whole texts after trimming and lower-casing: " Published " is kPublished, "published ok"
// is kOther. ClassifyPosts counts neither kOther nor kReplied.
StatusClass ClassifyStatus(const std::string& status) {
  const std::string s = NormalizedStatus(status);
  if (s == "published" || s == "已发布") return StatusClass::kPublished;
  if (s == "failed" || s == "发布失败") return StatusClass::kFailed;
  if (s == "skipped" || s == "canceled" || s == "cancelled" || s == "已拒绝" || s == "已跳过" || s == "未发布") {
    return StatusClass::kSkipped;
  }
  if (s == "待审核" || s == "pending_review" || s == "review_pending") return StatusClass::kPendingReview;
  if (s == "scheduled" || s == "已排程" || s == "待发布") return StatusClass::kScheduled;
  if (s == "replied" || s == "已回复") return StatusClass::kReplied;
  return StatusClass::kOther;
}

void ClassifyPosts(const std::vector<ContentMatrix>& posts, const StatsWindows& w, DailyStats& stats) {
  std::set<std::string> links;
  for (const auto& post : posts) {
    const std::string key = NormalizePlatformKey(post.publish_platform);
    // An absent date and a zero time are treated alike: the post can enter neither window but may
    // still count as pending review.
    const bool has_time = post.publish_date && !post.publish_date->IsZero();
    const Time publish = has_time ? *post.publish_date : Time();
    const StatusClass cls = ClassifyStatus(post.status);
    if (has_time && WithinWindow(publish, w.day_start, w.day_end)) {
      if (cls == StatusClass::kPublished) {
        ++stats.posts.success_count;
        // Unrecognized platforms have an empty key and are left out here, so the distribution can
        // add up to less than success_count.
        if (!key.empty()) ++stats.posts.platform_distribution[key];
        std::string link = base::TrimSpaceCopy(post.post_link);
        // The set drops repeats: two posts with the same link count as two successes but list one
        // link.
        if (!link.empty()) links.insert(link);
      } else if (cls == StatusClass::kFailed) {
        ++stats.posts.failed_count;
        PublishFailureRecord f;
        f.platform = PlatformLabel(key, post.publish_platform);
        f.account_id = Coalesce({post.id, post.record_id});
        f.reason = Coalesce({post.error_message, post.status});
        f.occurred_at = FormatStatsTime(publish, w.day_start.zone());
        stats.risks_and_events.publish_failures.push_back(std::move(f));
      } else if (cls == StatusClass::kSkipped) {
        ++stats.posts.skipped_count;
      }
    }
    // There is no upper bound. For 10 May, a post dated 9 May 23:59 is left out, while one dated
    // 20 June or without a date counts.
    if (cls == StatusClass::kPendingReview && (!has_time || publish >= w.day_start)) {
      ++stats.backlog.pending_review_count;
    }
    if (has_time && cls == StatusClass::kScheduled && WithinWindow(publish, w.backlog_start, w.backlog_end)) {
      ++stats.backlog.scheduled_publish_task_count;
    }
  }
  stats.posts.published_post_links.assign(links.begin(), links.end());
  auto& failures = stats.risks_and_events.publish_failures;
  // The times are fixed-width text, year first, so comparing them as strings orders them by date
  // and minute. Full ties keep their input order.
  std::stable_sort(failures.begin(), failures.end(), [](const PublishFailureRecord& a, const PublishFailureRecord& b) {
    return std::tie(a.occurred_at, a.platform, a.account_id) < std::tie(b.occurred_at, b.platform, b.account_id);
  });
}

}  // namespace vantelo::storage
