#pragma once
// The support knowledge base on the fake service: a tree of sections, nodes, their contents
// and link buttons.
//   GET /api/support/nav/categories   {"data": [sections]}, or the answer the test set
//   GET /api/support/nav              the page of "node", else of "category_id"; "lang" is
//                                     read back by the test; an unknown page 404 "not_found"
// The tree at start (ids are the nodes' own):
//   section 1 "Getting started" / "Начало работы" (icon "rocket", with descriptions)
//     "install"  "Installing the app"   has children
//       "install-linux" "On Linux"      a leaf with a text and buttons: a row of an https and
//                                       an http link, and one HTTPS button standing alone
//       "install-blank" "Blank page"    a leaf whose text is only blanks
//     "faq"      "Frequent questions"   a text and children (the leaf "faq-speed")
//   section 2 "Payments" / "Оплата" (icon "CreditCard", no description), no pages below it
// Any answer can be replaced for a number of requests, as the chat's endpoints can.
//
//   test::FakeKnowledgeBase kb(service);
//   kb.failNext(test::FakeKnowledgeBase::kNavPath, Reply::json(500, R"({"detail":"boom"})"));

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeKnowledgeBase {
 public:
  static constexpr std::string_view kCategoriesPath = "/api/support/nav/categories";
  static constexpr std::string_view kNavPath = "/api/support/nav";

  explicit FakeKnowledgeBase(FakeService& service);

  // The whole answer of the sections request.
  void setCategoriesAnswer(nlohmann::json body);
  // The answer of a page: a section's (`categoryId`) or a node's (`nodeId`).
  void setSectionPage(std::int64_t categoryId, nlohmann::json page);
  void setNodePage(const std::string& nodeId, nlohmann::json page);
  // The next `count` requests to `path` get `reply` instead.
  void failNext(std::string_view path, Reply reply, std::size_t count = 1);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
