#pragma once

// Salesforce REST refusals: a status and a JSON list of errors.

#include <string>
#include <utility>
#include <vector>

#include "sim/reply.h"

namespace sim {

struct SfError {
  SfError(int status, std::string errorCode, std::string message,
          std::vector<std::string> fields = {})
      : status(status),
        errorCode(std::move(errorCode)),
        message(std::move(message)),
        fields(std::move(fields)) {}

  int status = 400;
  std::string errorCode;
  std::string message;
  std::vector<std::string> fields;
};

// [{"message":"...","errorCode":"..."[,"fields":[...]]}]
std::string ErrorListJson(const SfError& error);

// A request body that does not read as the JSON expected.
SfError ParserError(std::string message);

inline Reply SfErrorReply(const SfError& error) {
  return JsonReply(error.status, ErrorListJson(error));
}

}  // namespace sim
