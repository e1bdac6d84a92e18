/*
 * Runs one parameterised test over a table of HTTP statuses and bodies to pin how an error answer
 * becomes a SalesforceError. A JSON error list or a SOAP fault yields a code and a text, which are
 * also composed into the full message. A body that parses but names no error, such as "[]", "null"
 * or plain markup, gives the same sentence with both places empty. Anything else becomes the
 * message unchanged, with code and text left empty.
 */
#include "crmkit/error_helpers.h"

#include <ostream>

#include <gtest/gtest.h>

namespace crmkit {
namespace {

struct ErrorCase {
  // Also serves as the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores, as GoogleTest demands.
  const char* name;
  int status;
  std::string body;
  // The full text expected from Message, Error() and AsError() alike; errorCode and errorMessage
  // below are the separately decoded parts.
  std::string message;
  std::string errorCode;
  std::string errorMessage;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseSalesforceErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseSalesforceErrorTest, DecodesBody) {
  const ErrorCase& c = GetParam();
  const SalesforceError e = ParseSalesforceError(c.status, c.body);
  EXPECT_EQ(e.Message, c.message);
  EXPECT_EQ(e.Error(), c.message);
  EXPECT_EQ(e.AsError().message, c.message);
  // The status is kept for raw bodies too, where the message does not mention it.
  EXPECT_EQ(e.HttpCode, c.status);
  EXPECT_EQ(e.ErrorCode, c.errorCode);
  EXPECT_EQ(e.ErrorMessage, c.errorMessage);
}

// The fault code keeps its "sf:" prefix through parsing, and the fault text repeats the code
// without it.
const char kFault[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
    xmlns:sf="urn:fault.partner.soap.sforce.com">
  <soapenv:Body><soapenv:Fault>
    <faultcode>sf:INVALID_LOGIN</faultcode>
    <faultstring>INVALID_LOGIN: Invalid username, password, security token; or user locked out.</faultstring>
  </soapenv:Fault></soapenv:Body>
</soapenv:Envelope>)";

// The spacing of the composed message is exact: two spaces follow "Error Message:" and one
// precedes "Error Code:", so an empty text leaves three in a row. Of two JSON errors, only the
// first is reported.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseSalesforceErrorTest,
    testing::Values(
        ErrorCase{"FirstOfTwoJsonErrors", 400,
                  R"([{"message":"Bad field","errorCode":"INVALID_FIELD","fields":["X"]},
                      {"message":"second","errorCode":"OTHER"}])",
                  "[crmkit] Error. http code: 400 Error Message:  Bad field Error Code: "
                  "INVALID_FIELD",
                  "INVALID_FIELD", "Bad field"},
        ErrorCase{"JsonMembersMatchIgnoringCase", 404,
                  R"([{"Message":"gone","ERRORCODE":"NOT_FOUND"}])",
                  "[crmkit] Error. http code: 404 Error Message:  gone Error Code: NOT_FOUND",
                  "NOT_FOUND", "gone"},
        ErrorCase{"JsonObjectIsRawText", 400, R"({"error":"invalid_grant"})",
                  R"({"error":"invalid_grant"})", "", ""},
        ErrorCase{"JsonListOfWrongTypeIsRawText", 400, R"([{"message":5}])", R"([{"message":5}])",
                  "", ""},
        ErrorCase{"SoapFault", 500, kFault,
                  "[crmkit] Error. http code: 500 Error Message:  INVALID_LOGIN: Invalid username, "
                  "password, security token; or user locked out. Error Code: sf:INVALID_LOGIN",
                  "sf:INVALID_LOGIN",
                  "INVALID_LOGIN: Invalid username, password, security token; or user locked out."},
        ErrorCase{"XmlWithoutFault", 500, "<html><body>busy</body></html>",
                  "[crmkit] Error. http code: 500 Error Message:   Error Code: ", "", ""},
        ErrorCase{"EmptyJsonList", 503, "[]",
                  "[crmkit] Error. http code: 503 Error Message:   Error Code: ", "", ""},
        ErrorCase{"JsonNull", 502, "null",
                  "[crmkit] Error. http code: 502 Error Message:   Error Code: ", "", ""},
        ErrorCase{"PlainText", 502, "Bad Gateway", "Bad Gateway", "", ""},
        ErrorCase{"EmptyBody", 500, "", "", "", ""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace crmkit
