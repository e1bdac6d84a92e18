/*
 * Checks two parsers of Salesforce answers: one turns a JSON list into one result per record, the
 * other reduces a query page to an id and one chosen field per record. Both read null members as
 * empty and refuse an answer whose outer shape is wrong. They differ on an id that is a number:
 * the result list is refused whole, while the query record stays in place with an empty id.
 */
#include "crmkit/collections.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace crmkit {
namespace {

using testing::HasSubstr;

TEST(CollectionResults, OneResultPerRecordInOrder) {
  const auto results = ParseCollectionResults(R"([
    {"id":"a1B0","success":true,"errors":[],"created":true},
    {"id":null,"success":false,"errors":[
      {"statusCode":"REQUIRED_FIELD_MISSING","message":"Required fields are missing: [Name]","fields":["Name"]},
      {"statusCode":"DUPLICATE_VALUE","message":"dup","fields":[]}]},
    {"ID":"a1B2","Success":true,"created":false,"extra":{"nested":[1,2]}}])");
  ASSERT_TRUE(results.has_value()) << results.error().message;
  // Stops the test on a wrong count, since the indexing below would read past the end.
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].id, "a1B0");
  EXPECT_TRUE((*results)[0].success);
  EXPECT_EQ((*results)[0].created, true);
  EXPECT_FALSE((*results)[1].success);
  EXPECT_EQ((*results)[1].id, "");
  EXPECT_EQ((*results)[1].created, std::nullopt);  // a create or update says nothing of it
  // Errors are joined by "; " in their given order. The "(fields: ...)" part appears only for a
  // list that has entries, so the second error ends at "dup".
  EXPECT_EQ(FormatRecordErrors((*results)[1].errors),
            "REQUIRED_FIELD_MISSING: Required fields are missing: [Name] (fields: Name); "
            "DUPLICATE_VALUE: dup");
  // Member names match without regard to case when no exact one is there.
  EXPECT_EQ((*results)[2].id, "a1B2");
  EXPECT_TRUE((*results)[2].success);
  EXPECT_EQ((*results)[2].created, false);
  EXPECT_EQ(FormatRecordErrors({}), "no error given");
}

TEST(CollectionResults, AnAnswerOfTheWrongShapeIsRefusedWhole) {
  // Each answer breaks one expectation: a missing or malformed document, an object where the list
  // belongs, a member or element of the wrong type, or text after the closing bracket.
  const char* const answers[] = {
      "",
      "not json",
      R"({"id":"a1B0","success":true})",
      R"([{"id":"a1B0","success":"yes"}])",
      R"([{"id":7,"success":true}])",
      R"([{"success":false,"errors":{"statusCode":"X"}}])",
      R"([{"success":false,"errors":[{"statusCode":"X","fields":"Name"}]}])",
      R"([["a1B0"]])",
      R"([{"success":true}] trailing)",
  };
  for (const char* answer : answers) {
    EXPECT_FALSE(ParseCollectionResults(answer).has_value()) << answer;
  }
  // An empty list is a valid answer without results, unlike the empty text above.
  EXPECT_TRUE(ParseCollectionResults("[]").has_value());
}

TEST(KeyedPage, KeepsIdAndTheChosenFieldOfEveryRecordAndTheNextPage) {
  // The second record spells the chosen field in lower case and still yields "SN-2"; the third
  // holds null there and yields an empty key.
  const auto page = ParseKeyedPage(
      R"({"totalSize":3000,"done":false,"nextRecordsUrl":"/services/data/v51.0/query/01gD-2000",
          "records":[{"attributes":{"type":"Asset_Atera__c","url":"/x"},"Id":"a2X1","Vendor_Serial_Number__c":"SN-1"},
                     {"attributes":{"type":"Asset_Atera__c"},"Id":42,"vendor_serial_number__c":"SN-2"},
                     {"Id":"a2X3","Vendor_Serial_Number__c":null}]})",
      "Vendor_Serial_Number__c");
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_FALSE(page->done);
  EXPECT_EQ(page->nextRecordsURL, "/services/data/v51.0/query/01gD-2000");
  ASSERT_EQ(page->records.size(), 3u);
  EXPECT_EQ(page->records[0].id, "a2X1");
  EXPECT_EQ(page->records[0].key, "SN-1");
  EXPECT_EQ(page->records[1].id, "");  // an Id that is not text reads as none
  EXPECT_EQ(page->records[1].key, "SN-2");
  EXPECT_EQ(page->records[2].key, "");

  // A wrong type in the page's own members, or a record that is no object, refuses the page.
  for (const char* bad : {R"([])", R"({"done":"no"})", R"({"records":{}})",
                          R"({"nextRecordsUrl":5})", R"({"records":[1]})"}) {
    EXPECT_FALSE(ParseKeyedPage(bad, "Id").has_value()) << bad;
  }
  // The last page carries no nextRecordsUrl, and that alone is no error.
  const auto last = ParseKeyedPage(R"({"totalSize":0,"done":true,"records":[]})", "X");
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->done);
  EXPECT_TRUE(last->records.empty());
}

}  // namespace
}  // namespace crmkit
