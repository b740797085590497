#pragma once
// The public connectivity-check pages that answer 204 over https and over plain http: the
// config probes fetch them through probe cores, the session health probe through the live
// session, in this order.

#include <string>
#include <vector>

namespace qv {

struct CheckEndpoint {
  std::string httpsUrl;
  std::string httpUrl;  // the same page over plain http
  bool operator==(const CheckEndpoint&) const = default;
};

const std::vector<CheckEndpoint>& connectivityCheckEndpoints();

}  // namespace qv
