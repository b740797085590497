/*
 * Reads news answers into records, a single item or a list with its paging numbers, and writes
 * them back as JSON, a hash and a text form. The list reader hands each entry to the item reader,
 * which hands the author on to its own. Reading is strict: a missing required field throws and
 * nothing is worked out in its place.
 */
#include "service/models/account/news_records.h"

#include "service/errors/api_error.h"

namespace qv {

// Only the id is kept, so any other key of the author is gone when the record is written back.
NewsAuthor NewsAuthor::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "NewsAuthor");
  NewsAuthor r;
  r.id = records::requireInt(json, "id");
  return r;
}

// Built as an object even for one key, so that it reads back through the object check in fromJson.
nlohmann::ordered_json NewsAuthor::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  return out;
}

std::size_t NewsAuthor::hash() const { return hashFields<NewsAuthor>(id); }

std::string NewsAuthor::toString() const {
  return DataString("NewsAuthor")
      .field("id", id)
      .str();
}

// Both the creation and the update time are required, whereas the picture, the publication time
// and the author may be missing.
NewsItem NewsItem::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "NewsItem");
  NewsItem r;
  r.id = records::requireInt(json, "id");
  r.title = json::requireString(json, "title");
  r.content = json::requireString(json, "content");
  r.imageUrl = json::optString(json, "image_url");
  r.isPublished = json::requireBool(json, "is_published");
  // Not checked against the published flag: a published item without a time still reads, so
  // callers must test for it.
  r.publishedAt = optApiTime(json, "published_at");
  r.createdAt = requireApiTime(json, "created_at");
  r.updatedAt = requireApiTime(json, "updated_at");
  // Without an author the field stays empty; an author that is given goes through
  // NewsAuthor::fromJson, which requires its id.
  r.author = records::optRecord<NewsAuthor>(json, "author", &NewsAuthor::fromJson);
  return r;
}

// The keys keep this order, and an item without a picture still has "image_url", as null.
nlohmann::ordered_json NewsItem::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["title"] = title;
  out["content"] = content;
  out["image_url"] = records::orNull(imageUrl);
  out["is_published"] = isPublished;
  out["published_at"] = apiTimeJson(publishedAt);
  out["created_at"] = writeApiTime(createdAt);
  out["updated_at"] = writeApiTime(updatedAt);
  out["author"] = records::recordJson(author);
  return out;
}

// The author takes part, so items that differ only in their author are unequal and normally hash
// apart.
std::size_t NewsItem::hash() const { return hashFields<NewsItem>(id, title, content, imageUrl, isPublished, publishedAt, createdAt, updatedAt, author); }

std::string NewsItem::toString() const {
  return DataString("NewsItem")
      .field("id", id)
      .field("title", title)
      .field("content", content)
      .field("imageUrl", imageUrl)
      .field("isPublished", isPublished)
      .field("publishedAt", publishedAt)
      .field("createdAt", createdAt)
      .field("updatedAt", updatedAt)
      .field("author", author)
      .str();
}

// Stricter than the gift list: "news" and all the paging fields must be there, and none is
// replaced by a count of the items.
NewsListResponse NewsListResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "NewsListResponse");
  NewsListResponse r;
  r.success = json::requireBool(json, "success");
  r.news = records::requireList<NewsItem>(json, "news", &NewsItem::fromJson);
  // The paging values are taken as they come, and "has_more" is not compared with them: a total of
  // 1 with limit 20 and offset 0 would read just as well with it set to true.
  r.total = records::requireInt(json, "total");
  r.limit = records::requireInt(json, "limit");
  r.offset = records::requireInt(json, "offset");
  r.hasMore = json::requireBool(json, "has_more");
  return r;
}

nlohmann::ordered_json NewsListResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["news"] = records::listJson(news);
  out["total"] = total;
  out["limit"] = limit;
  out["offset"] = offset;
  out["has_more"] = hasMore;
  return out;
}

std::size_t NewsListResponse::hash() const { return hashFields<NewsListResponse>(success, news, total, limit, offset, hasMore); }

std::string NewsListResponse::toString() const {
  return DataString("NewsListResponse")
      .field("success", success)
      .field("news", news)
      .field("total", total)
      .field("limit", limit)
      .field("offset", offset)
      .field("hasMore", hasMore)
      .str();
}

// Here "news" must be one object, while in a list answer the same key holds an array; a list
// answer passed here therefore fails as malformed.
NewsItem readNewsItemAnswer(const nlohmann::json& answer) {
  const auto* item = answer.is_object() ? json::member(answer, "news") : nullptr;
  if (!item || !item->is_object()) throw ApiServerException("Malformed response");
  // Errors in the item's own fields come out as JSON errors, not as the service error above.
  return NewsItem::fromJson(*item);
}

}  // namespace qv
