/*
 * Turns the knowledge-base records into JSON and back, and gives them hashes and text forms. Every
 * fromJson checks the value's shape first and then fills a local record, so a reader that throws
 * midway hands the caller nothing half-filled. KbNavResponse is the root of the navigation data:
 * it passes "node", "children" and "content" on to the readers of the nested records, and its
 * writer mirrors that. KbNavQuery is only a key and has no JSON form. The field lists of reader,
 * writer, hash and text form are written by hand while equality is defaulted in the header, so a
 * new field has to be added to each list.
 */
#include "service/models/support/knowledge_base_records.h"

namespace qv {

SupportCategory SupportCategory::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "SupportCategory");
  SupportCategory r;
  r.id = records::requireInt(json, "id");
  r.slug = json::requireString(json, "slug");
  r.nameRu = json::requireString(json, "name_ru");
  r.nameEn = json::requireString(json, "name_en");
  // The icon and both descriptions may be absent; the id, the slug and the two names above go
  // through the require readers.
  r.icon = json::optString(json, "icon");
  r.descriptionRu = json::optString(json, "description_ru");
  r.descriptionEn = json::optString(json, "description_en");
  return r;
}

nlohmann::ordered_json SupportCategory::toJson() const {
  // An ordered JSON object keeps insertion order, so the order of these assignments is the key
  // order of the output.
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["slug"] = slug;
  out["name_ru"] = nameRu;
  out["name_en"] = nameEn;
  // The key is assigned even when the optional is empty, so a written category has the same seven
  // keys whatever its content.
  out["icon"] = records::orNull(icon);
  out["description_ru"] = records::orNull(descriptionRu);
  out["description_en"] = records::orNull(descriptionEn);
  return out;
}

// Defaulted equality compares these same seven fields. Equal records must hash alike, so nothing
// that equality ignores may be added here.
std::size_t SupportCategory::hash() const { return hashFields<SupportCategory>(id, slug, nameRu, nameEn, icon, descriptionRu, descriptionEn); }

std::string SupportCategory::toString() const {
  // The labels are the C++ member names, not the JSON keys: nameRu here, name_ru in toJson.
  return DataString("SupportCategory")
      .field("id", id)
      .field("slug", slug)
      .field("nameRu", nameRu)
      .field("nameEn", nameEn)
      .field("icon", icon)
      .field("descriptionRu", descriptionRu)
      .field("descriptionEn", descriptionEn)
      .str();
}

KbNavChild KbNavChild::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "KbNavChild");
  KbNavChild r;
  r.id = json::requireString(json, "id");
  r.title = json::requireString(json, "title");
  r.icon = json::optString(json, "icon");
  // A missing flag falls back to false, the same value the member starts with.
  r.hasChildren = json::boolOr(json, "has_children", false);
  return r;
}

nlohmann::ordered_json KbNavChild::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["title"] = title;
  out["icon"] = records::orNull(icon);
  out["has_children"] = hasChildren;
  return out;
}

std::size_t KbNavChild::hash() const { return hashFields<KbNavChild>(id, title, icon, hasChildren); }

std::string KbNavChild::toString() const {
  return DataString("KbNavChild")
      .field("id", id)
      .field("title", title)
      .field("icon", icon)
      .field("hasChildren", hasChildren)
      .str();
}

KbNavNode KbNavNode::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "KbNavNode");
  KbNavNode r;
  r.id = json::requireString(json, "id");
  r.title = json::requireString(json, "title");
  r.icon = json::optString(json, "icon");
  // The category id is an integer, while the ids of nodes and their parents are strings.
  r.categoryId = records::optInt(json, "category_id");
  r.parentId = json::optString(json, "parent_id");
  r.hasChildren = json::boolOr(json, "has_children", false);
  return r;
}

nlohmann::ordered_json KbNavNode::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["title"] = title;
  out["icon"] = records::orNull(icon);
  out["category_id"] = records::orNull(categoryId);
  out["parent_id"] = records::orNull(parentId);
  out["has_children"] = hasChildren;
  return out;
}

std::size_t KbNavNode::hash() const { return hashFields<KbNavNode>(id, title, icon, categoryId, parentId, hasChildren); }

std::string KbNavNode::toString() const {
  return DataString("KbNavNode")
      .field("id", id)
      .field("title", title)
      .field("icon", icon)
      .field("categoryId", categoryId)
      .field("parentId", parentId)
      .field("hasChildren", hasChildren)
      .str();
}

KbNavContent KbNavContent::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "KbNavContent");
  KbNavContent r;
  r.macroId = json::optString(json, "macro_id");
  // Missing text becomes an empty string, so content read from an empty object has text "" but no
  // macroId and no rawButtons.
  r.text = json::stringOr(json, "text", "");
  // The items stay raw JSON. The optional keeps an absent list apart from an empty one, and
  // equality tells the two apart.
  r.rawButtons = records::optJsonList(json, "buttons");
  return r;
}

nlohmann::ordered_json KbNavContent::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["macro_id"] = records::orNull(macroId);
  out["text"] = text;
  out["buttons"] = records::jsonListJson(rawButtons);
  return out;
}

std::size_t KbNavContent::hash() const { return hashFields<KbNavContent>(macroId, text, rawButtons); }

std::string KbNavContent::toString() const {
  return DataString("KbNavContent")
      .field("macroId", macroId)
      .field("text", text)
      .field("rawButtons", rawButtons)
      .str();
}

KbNavResponse KbNavResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "KbNavResponse");
  KbNavResponse r;
  r.node = records::optRecord<KbNavNode>(json, "node", &KbNavNode::fromJson);
  // Unlike rawButtons this is a plain vector, so once read, a response cannot show whether an
  // empty list was sent or the key was left out.
  r.children = records::listOr<KbNavChild>(json, "children", &KbNavChild::fromJson);
  r.content = records::optRecord<KbNavContent>(json, "content", &KbNavContent::fromJson);
  return r;
}

nlohmann::ordered_json KbNavResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["node"] = records::recordJson(node);
  out["children"] = records::listJson(children);
  out["content"] = records::recordJson(content);
  return out;
}

std::size_t KbNavResponse::hash() const { return hashFields<KbNavResponse>(node, children, content); }

std::string KbNavResponse::toString() const {
  return DataString("KbNavResponse")
      .field("node", node)
      .field("children", children)
      .field("content", content)
      .str();
}

// The language is part of the key, so the same node asked for in "ru" and in "en" makes two
// different requests.
std::size_t KbNavQuery::hash() const { return hashFields<KbNavQuery>(node, categoryId, lang); }

std::string KbNavQuery::toString() const {
  return DataString("KbNavQuery").field("node", node).field("categoryId", categoryId).field("lang", lang).str();
}

}  // namespace qv
