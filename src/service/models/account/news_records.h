#pragma once
// The service's news.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"

namespace qv {

// The author of a news post.
struct NewsAuthor {
  std::int64_t id = 0;

  static NewsAuthor fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const NewsAuthor&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One news post.
struct NewsItem {
  std::int64_t id = 0;
  std::string title;
  std::string content;
  std::optional<std::string> imageUrl;
  bool isPublished = false;
  std::optional<ApiTime> publishedAt;
  ApiTime createdAt;
  ApiTime updatedAt;
  std::optional<NewsAuthor> author;

  static NewsItem fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const NewsItem&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One page of the news.
struct NewsListResponse {
  bool success = false;
  std::vector<NewsItem> news;
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  bool hasMore = false;

  static NewsListResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const NewsListResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The "news" object of the answer of "/api/news/<id>"; an answer without one fails with the
// service error "Malformed response".
NewsItem readNewsItemAnswer(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::NewsAuthor);
QV_DATA_CLASS_HASH(qv::NewsItem);
QV_DATA_CLASS_HASH(qv::NewsListResponse);
