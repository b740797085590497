/*
 * Logs a failed next page as one error record, outside the templates so that all lists share it.
 */
#include "features/account/paged/paged_list.h"

#include <utility>

#include "platform/async/errors.h"
#include "shell/log/record_log.h"
#include "shell/log/redaction.h"

namespace qv {

void recordNextPageFailure(const std::string& label, const std::exception_ptr& error) {
  LogRecord record;
  record.time = async::currentClock().now();
  record.level = AppLogLevel::error;
  record.message = label + ": next page failed";
  // The error text is redacted before the log receives it.
  record.error = applyRedaction(async::errorMessage(error), RedactionLevel::atRest);
  // C++ exceptions carry no trace of their own.
  record.stackTrace = std::string();
  recordLog().add(std::move(record));
}

}  // namespace qv
