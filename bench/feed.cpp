// What a pull costs once the answer is in, for 500-row subscription bodies in both shapes (a
// base64 list of proxy links and a core-JSON array): the parse, the location-list document's
// encode and decode, and the sealed cache's write and read, each beside the bare floor of the
// same work (the JSON library's own parse of the same text, one AES-GCM seal and open of the
// same bytes, one atomic write of the same bytes).
//
//   build/bench/feed            every figure, medians of 15 runs
//   build/bench/feed 50         medians of 50 runs

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_figures.h"
#include "locations/model/location_list_document.h"
#include "locations/sealed_cache/sealed_location_store.h"
#include "locations/subscription_body.h"
#include "platform/async/async.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "platform/json/json.h"

using qv::bench::medianMicros;
using qv::bench::row;

namespace {

// Results land here so the compiler keeps the work.
std::size_t sink = 0;

std::string linkList(int rows) {
  std::string text;
  for (int i = 0; i < rows; ++i) {
    text += fmt::format(
        "vless://0a1b2c3d-4e5f-6a7b-8c9d-{:012d}@node{}.example.net:443?security=reality&type=tcp&flow=xtls-rprx-vision"
        "&sni=www.example.com&fp=chrome&pbk=Zl8rSSgQ0kMsCPUSeH7Rw3Tx1nJDe2kQwY4pZVhTOmA&sid=6ba85179e30d4fc2#Location%20{}\n",
        i, i, i);
  }
  return qv::crypto::base64Encode(qv::crypto::asBytes(text));
}

std::string coreJsonArray(int rows) {
  nlohmann::ordered_json configs = nlohmann::ordered_json::array();
  for (int i = 0; i < rows; ++i) {
    nlohmann::ordered_json user = {{"id", fmt::format("0a1b2c3d-4e5f-6a7b-8c9d-{:012d}", i)},
                                   {"flow", "xtls-rprx-vision"}, {"encryption", "none"}};
    nlohmann::ordered_json proxy = {
        {"tag", "proxy"},
        {"protocol", "vless"},
        {"settings", {{"vnext", {{{"address", fmt::format("node{}.example.net", i)}, {"port", 443}, {"users", {user}}}}}}},
        {"streamSettings",
         {{"network", "tcp"},
          {"security", "reality"},
          {"realitySettings",
           {{"serverName", "www.example.com"}, {"fingerprint", "chrome"},
            {"publicKey", "Zl8rSSgQ0kMsCPUSeH7Rw3Tx1nJDe2kQwY4pZVhTOmA"}, {"shortId", "6ba85179e30d4fc2"}}}}}};
    configs.push_back({{"remarks", fmt::format("Location {}", i)},
                       {"outbounds", {proxy, {{"tag", "direct"}, {"protocol", "freedom"}}}},
                       {"routing", {{"rules", {{{"type", "field"}, {"outboundTag", "direct"}, {"ip", {"geoip:private"}}}}}}}});
  }
  return configs.dump();
}

void benchBody(const char* shape, const std::string& body, int runs, const qv::files::TempDir& dir) {
  const auto parsed = qv::parseSubscriptionBody(body);
  std::printf("%s: %zu bytes, %zu rows\n", shape, body.size(), parsed.entries.size());

  const bool isJson = !body.empty() && body.front() == '[';
  row("parse (parseSubscriptionBody)", medianMicros(runs, [&] { (void)qv::parseSubscriptionBody(body); }),
      isJson ? "bare JSON parse" : "bare base64 decode",
      medianMicros(runs, [&] {
        if (isJson) {
          sink += nlohmann::json::parse(body).size();
        } else {
          (void)qv::crypto::base64Decode(body);
        }
      }));

  const std::string document = qv::encodeLocationListDocument(parsed.entries, 1767225600000);
  row("document encode", medianMicros(runs, [&] { (void)qv::encodeLocationListDocument(parsed.entries, 1767225600000); }),
      "bare JSON dump", medianMicros(runs, [&, json = nlohmann::ordered_json::parse(document)] { (void)json.dump(); }));
  row("document decode", medianMicros(runs, [&] {
        (void)qv::decodeLocationListDocument(qv::json::parseOrdered(document));
      }),
      "bare JSON parse", medianMicros(runs, [&] { sink += nlohmann::ordered_json::parse(document).size(); }));

  const qv::CacheKey key = qv::crypto::randomBytes(32);
  const auto nonce = qv::crypto::randomBytes(12);
  row("sealed write (seal, tmp, rename)", medianMicros(runs, [&] {
        qv::async::runUntil(qv::writeSealedFileAtomically(dir.path(), 1, document, key));
      }),
      "bare seal + atomic write", medianMicros(runs, [&] {
        const auto sealed = qv::crypto::aesGcmSeal(key, nonce, qv::crypto::asBytes(document));
        qv::files::writeFileAtomically(dir.path() / "bare.bin", qv::crypto::toText(sealed.cipherText));
      }));
  const auto sealedPath = dir.path() / qv::sealedCacheFileName(1);
  const auto bareTag = qv::crypto::aesGcmSeal(key, nonce, qv::crypto::asBytes(document)).tag;
  row("sealed read (read, open)", medianMicros(runs, [&] {
        (void)qv::unsealLocationCache(qv::files::readFile(sealedPath), key, 1);
      }),
      "bare read + open", medianMicros(runs, [&] {
        const auto bytes = qv::files::readFile(dir.path() / "bare.bin");
        (void)qv::crypto::aesGcmOpen(key, nonce, qv::crypto::asBytes(bytes), bareTag);
      }));
  std::printf("  document %zu characters, sealed file %zu bytes\n\n", document.size(),
              qv::files::readFile(sealedPath).size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  qv::files::TempDir dir("qv-feed-bench-");
  std::printf("medians of %d runs\n\n", runs);
  benchBody("link list (base64)", linkList(500), runs, dir);
  benchBody("core JSON array", coreJsonArray(500), runs, dir);
  return sink == 0 ? 1 : 0;
}
