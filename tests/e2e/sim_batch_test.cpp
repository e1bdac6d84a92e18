// The simulated organisation's side of batch writes, over plain HTTP: IN
// filters, query paging, sObject Collections and the daily API limit.

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"
#include "platform/form.h"
#include "sim/options.h"
#include "sim/salesforce/ids.h"
#include "sim/simulator.h"

namespace {

using ::testing::HasSubstr;

using e2e::kRest;
constexpr const char* kCollection = "/services/data/v51.0/composite/sobjects";
constexpr const char* kAssetUpsert =
    "/services/data/v51.0/composite/sobjects/Asset_WithSecure__c/ExternalID__c";

using e2e::Json;

// {"attributes":{"type":T}, ...fields} for the collections' "records".
std::string Record(std::string_view type, std::string_view fields) {
  std::string out = fmt::format(R"({{"attributes":{{"type":"{}"}})", type);
  if (!fields.empty()) out += fmt::format(",{}", fields);
  return out + "}";
}

std::string Body(const std::vector<std::string>& records, bool allOrNone = false) {
  std::string out = fmt::format(R"({{"allOrNone":{},"records":[)", allOrNone);
  for (std::size_t i = 0; i < records.size(); ++i) out += (i > 0 ? "," : "") + records[i];
  return out + "]}";
}

std::string Licence(std::string_view key, std::string_view product = "EPP") {
  return Record(
      "Software_WithSecure__c",
      fmt::format(R"("ExternalID__c":"{}","Quantite__c":1,"Produit__c":"{}")", key, product));
}

class SimBatchTest : public e2e::InProcessSim {
 protected:
  void Start(std::vector<std::string> args = {}) {
    StartSim(std::move(args));
    if (HasFatalFailure()) return;
    session_ = Login();
  }

  httplib::Headers Login() { return {{"Authorization", "Bearer " + sim_.DemoSession()}}; }

  httplib::Result Query(std::string_view soql) { return Client().Get(QueryTarget(soql), session_); }

  httplib::Result Write(const std::string& method, const std::string& path,
                        const std::string& body) {
    auto client = Client();
    if (method == "POST") return client.Post(path, session_, body, "application/json");
    return client.Patch(path, session_, body, "application/json");
  }

  // Creates licences "K0000".."K{n-1}" with the collection endpoint.
  void CreateLicences(int n) {
    for (int from = 0; from < n; from += 200) {
      std::vector<std::string> records;
      for (int i = from; i < std::min(n, from + 200); ++i) {
        records.push_back(Licence(fmt::format("K{:04}", i)));
      }
      auto res = Write("POST", kCollection, Body(records));
      ASSERT_EQ(res->status, 200) << res->body;
      ASSERT_THAT(res->body, Not(HasSubstr("\"success\":false")));
    }
  }

  std::string State() { return Client().Get("/_sim/state")->body; }

  httplib::Headers session_;
};

TEST_F(SimBatchTest, QueriesPastTwoThousandRowsArePagedThroughNextRecordsUrl) {
  Start();
  CreateLicences(4100);

  std::vector<std::string> keys;
  std::string next;
  std::vector<std::string> nexts;
  auto res = Query("SELECT Id, ExternalID__c FROM Software_WithSecure__c");
  while (true) {
    ASSERT_EQ(res->status, 200) << res->body;
    Json page(res->body);
    EXPECT_EQ(page.Int("/totalSize"), 4100);
    for (std::size_t i = 0; i < page.Count("/records"); ++i) {
      keys.push_back(page.Text(fmt::format("/records/{}/ExternalID__c", i)));
    }
    if (page.Bool("/done") == "true") {
      EXPECT_FALSE(page.Has("/nextRecordsUrl"));
      break;
    }
    ASSERT_EQ(page.Bool("/done"), "false");
    EXPECT_EQ(page.Count("/records"), 2000u);
    next = page.Text("/nextRecordsUrl");
    nexts.push_back(next);
    ASSERT_LT(nexts.size(), 5u);
    res = Client().Get(next, session_);
  }
  ASSERT_EQ(keys.size(), 4100u);
  for (int i = 0; i < 4100; i += 997) EXPECT_EQ(keys[i], fmt::format("K{:04}", i));
  EXPECT_EQ(keys.back(), "K4099");
  ASSERT_EQ(nexts.size(), 2u);
  const std::regex locator(R"(/services/data/v51\.0/query/(01g[0-9A-Za-z]{15})-(\d+))");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(nexts[0], first, locator)) << nexts[0];
  ASSERT_TRUE(std::regex_match(nexts[1], second, locator)) << nexts[1];
  EXPECT_EQ(first[1], second[1]);
  EXPECT_EQ(first[2], "2000");
  EXPECT_EQ(second[2], "4000");

  // A page may be fetched again; LIMIT caps the total; a filter of 2,000 or
  // fewer answers in one page.
  EXPECT_EQ(Json(Client().Get(nexts[0], session_)->body).Text("/records/0/ExternalID__c"), "K2000");
  Json limited(Query("SELECT Id FROM Software_WithSecure__c LIMIT 2500")->body);
  EXPECT_EQ(limited.Int("/totalSize"), 2500);
  EXPECT_EQ(limited.Count("/records"), 2000u);
  Json exact(Query("SELECT Id FROM Software_WithSecure__c LIMIT 2000")->body);
  EXPECT_EQ(exact.Bool("/done"), "true");
  EXPECT_FALSE(exact.Has("/nextRecordsUrl"));

  for (std::string bad : {std::string(first[1]) + "-4100", std::string(first[1]) + "-x",
                          std::string("01g7Q0000000099AAA-2000"), std::string(first[1])}) {
    auto refused = Client().Get(std::string(kRest) + "/query/" + bad, session_);
    EXPECT_EQ(refused->status, 400) << bad;
    EXPECT_EQ(Json(refused->body).Text("/0/errorCode"), "INVALID_QUERY_LOCATOR") << bad;
  }
}

TEST_F(SimBatchTest, InFiltersMatchAnyListedLiteral) {
  Start();
  CreateLicences(5);
  ASSERT_EQ(Write("POST", kCollection, Body({Licence("O'Brien\\\\1"), Licence("x%_y")}))->status,
            200);
  Json all(Query("SELECT Id FROM Software_WithSecure__c")->body);
  std::string id2 = all.Text("/records/2/Id");

  struct Case {
    std::string where;
    int status;
    std::string want;  // matching ExternalID__c joined by ",", or the error code
  };
  const Case cases[] = {
      {"ExternalID__c IN ('K0001','k0003','none')", 200, "K0001,K0003"},
      {"ExternalID__c IN ('K0003', 'K0001')", 200, "K0001,K0003"},  // creation order
      {"ExternalID__c IN ('K0001','K0001')", 200, "K0001"},
      {"ExternalID__c IN ('O\\'BRIEN\\\\1', 'x\\%\\_y', 'x%_y')", 200, "O'Brien\\1,x%_y"},
      {"ExternalID__c NOT IN ('K0000','K0001','K0002','O\\'Brien\\\\1')", 200, "K0003,K0004,x%_y"},
      {"ExternalID__c IN ('K0001','K0002') AND Quantite__c = 1", 200, "K0001,K0002"},
      {"ExternalID__c IN ('K0001','K0002') AND ExternalID__c != 'K0002'", 200, "K0001"},
      {"Id IN ('" + id2.substr(0, 15) + "')", 200, "K0002"},
      {"ExternalID__c IN ()", 400, "MALFORMED_QUERY"},
      {"ExternalID__c IN 'K0001'", 400, "MALFORMED_QUERY"},
      {"ExternalID__c IN ('K0001' 'K0002')", 400, "MALFORMED_QUERY"},
      {"ExternalID__c IN ('K0001',", 400, "MALFORMED_QUERY"},
      {"ExternalID__c IN ('O'Brien')", 400, "MALFORMED_QUERY"},
      {"ExternalID__c IN ('a\\qb')", 400, "MALFORMED_QUERY"},
      {"Quantite__c IN ('1')", 400, "INVALID_FIELD"},
      {"Id IN ('not an id')", 400, "INVALID_QUERY_FILTER_OPERATOR"},
  };
  for (const Case& c : cases) {
    auto res = Query("SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE " + c.where);
    ASSERT_TRUE(res) << c.where;
    EXPECT_EQ(res->status, c.status) << c.where << ": " << res->body;
    Json body(res->body);
    if (c.status != 200) {
      EXPECT_EQ(body.Text("/0/errorCode"), c.want) << c.where;
      continue;
    }
    std::string got;
    for (std::size_t i = 0; i < body.Count("/records"); ++i) {
      if (i > 0) got += ',';
      got += body.Text(fmt::format("/records/{}/ExternalID__c", i));
    }
    EXPECT_EQ(got, c.want) << c.where;
    EXPECT_EQ(body.Int("/totalSize"), static_cast<std::int64_t>(body.Count("/records")));
  }
}

// Indexes are built on a field's first lookup; later writes must move records
// between keys, or a lookup answers what the store held before.
TEST_F(SimBatchTest, LookupsFollowWritesAfterTheFieldIsIndexed) {
  Start();
  CreateLicences(3);
  auto names = [&](std::string_view where) {
    Json body(
        Query("SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE " + std::string(where))
            ->body);
    std::string got;
    for (std::size_t i = 0; i < body.Count("/records"); ++i) {
      if (i > 0) got += ',';
      got += body.Text(fmt::format("/records/{}/ExternalID__c", i));
    }
    return got;
  };
  ASSERT_EQ(names("Produit__c = 'epp'"), "K0000,K0001,K0002");
  std::string id1 = Json(Query("SELECT Id FROM Software_WithSecure__c WHERE ExternalID__c = "
                               "'K0001'")
                             ->body)
                        .Text("/records/0/Id");
  auto updated = Write(
      "PATCH", kCollection,
      Body({Record("Software_WithSecure__c", R"("Id":")" + id1 + R"(","Produit__c":"XDR")")}));
  ASSERT_THAT(updated->body, HasSubstr("\"success\":true"));
  ASSERT_EQ(Write("POST", kCollection, Body({Licence("K0003", "xdr")}))->status, 200);
  EXPECT_EQ(names("Produit__c = 'EPP'"), "K0000,K0002");
  EXPECT_EQ(names("Produit__c IN ('XDR')"), "K0001,K0003");

  // Unique external ids of assets: an upsert of an existing one, in other
  // case, updates it rather than creating a second.
  std::string licenceId =
      Json(Query("SELECT Id FROM Software_WithSecure__c LIMIT 1")->body).Text("/records/0/Id");
  for (std::string key : {"dev-1", "DEV-1"}) {
    auto res = Write(
        "PATCH", kAssetUpsert,
        Body({Record("Asset_WithSecure__c",
                     R"("ExternalID__c":")" + key + R"(","Licence__c":")" + licenceId + R"(")")}));
    ASSERT_EQ(res->status, 200) << res->body;
  }
  EXPECT_EQ(Json(State()).Count("/records/Asset_WithSecure__c"), 1u);
}

TEST_F(SimBatchTest, CollectionsAnswerOneResultPerRecordInOrder) {
  Start({"--refuse", "Software_WithSecure__c.Produit__c=REFUSED", "--refuse",
         "Nom_d_hote__c=BAD-HOST"});

  // Create: the refused record fails alone; creates never say "created".
  auto created = Write("POST", kCollection,
                       Body({Licence("A"), Licence("B", "REFUSED"), Licence("C"),
                             Record("Software_WithSecure__c", R"("Colour__c":"red")")}));
  ASSERT_EQ(created->status, 200) << created->body;
  Json c(created->body);
  ASSERT_EQ(c.Count(""), 4u);
  EXPECT_EQ(c.Bool("/0/success"), "true");
  EXPECT_EQ(c.Text("/0/id").size(), 18u);
  EXPECT_EQ(c.Count("/0/errors"), 0u);
  EXPECT_FALSE(c.Has("/0/created"));
  EXPECT_EQ(c.Bool("/1/success"), "false");
  EXPECT_FALSE(c.Has("/1/id"));
  EXPECT_EQ(c.Text("/1/errors/0/statusCode"), "FIELD_CUSTOM_VALIDATION_EXCEPTION");
  EXPECT_EQ(c.Text("/1/errors/0/fields/0"), "Produit__c");
  EXPECT_NE(c.Text("/1/errors/0/message"), "<absent>");
  EXPECT_EQ(c.Bool("/2/success"), "true");
  EXPECT_EQ(c.Text("/3/errors/0/statusCode"), "INVALID_FIELD");
  std::string idA = c.Text("/0/id");

  // Update by Id.
  auto updated = Write(
      "PATCH", kCollection,
      Body({Record("Software_WithSecure__c", R"("Id":")" + idA + R"(","Quantite__c":7)"),
            Record("Software_WithSecure__c", R"("Quantite__c":7)"),
            Record("Software_WithSecure__c", R"("Id":"001000000000001AAA","Quantite__c":7)"),
            Record("Software_WithSecure__c", R"("Id":"a0A7Q0000000099AAA","Quantite__c":7)"),
            Record("Software_WithSecure__c", R"("Id":")" + idA + R"(","Produit__c":"REFUSED")")}));
  ASSERT_EQ(updated->status, 200) << updated->body;
  Json u(updated->body);
  EXPECT_EQ(u.Text("/0/id"), idA);
  EXPECT_EQ(u.Bool("/0/success"), "true");
  EXPECT_FALSE(u.Has("/0/created"));
  EXPECT_EQ(u.Text("/1/errors/0/statusCode"), "MISSING_ARGUMENT");
  EXPECT_EQ(u.Text("/2/errors/0/statusCode"), "MALFORMED_ID");
  // Named by the Id field's label, as for any custom object.
  EXPECT_EQ(u.Text("/2/errors/0/message"),
            "Record ID: id value of incorrect type: 001000000000001AAA");
  EXPECT_EQ(u.Text("/3/errors/0/statusCode"), "INVALID_CROSS_REFERENCE_KEY");
  EXPECT_EQ(u.Text("/4/errors/0/statusCode"), "FIELD_CUSTOM_VALIDATION_EXCEPTION");

  // Upsert by external id: created, updated, a key sent twice (in any case)
  // refuses both records with DUPLICATE_VALUE, a missing key, and a rule on
  // another field.
  auto asset = [&](std::string_view key, std::string_view host) {
    std::string fields = fmt::format(R"("Licence__c":"{}","Nom_d_hote__c":"{}")", idA, host);
    if (!key.empty()) fields = fmt::format(R"("ExternalID__c":"{}",{})", key, fields);
    return Record("Asset_WithSecure__c", fields);
  };
  ASSERT_EQ(Write("PATCH", kAssetUpsert, Body({asset("D1", "PC-1")}))->status, 200);
  auto upserted = Write("PATCH", kAssetUpsert,
                        Body({asset("D1", "PC-1b"), asset("D2", "PC-2"), asset("d3", "PC-3"),
                              asset("D3", "PC-3b"), asset("", "PC-4"), asset("D5", "BAD-HOST")}));
  ASSERT_EQ(upserted->status, 200) << upserted->body;
  Json up(upserted->body);
  ASSERT_EQ(up.Count(""), 6u);
  EXPECT_EQ(up.Bool("/0/created"), "false");
  EXPECT_EQ(up.Bool("/1/created"), "true");
  for (const char* dup : {"/2", "/3"}) {
    EXPECT_EQ(up.Bool(std::string(dup) + "/success"), "false");
    EXPECT_EQ(up.Text(std::string(dup) + "/errors/0/statusCode"), "DUPLICATE_VALUE");
    EXPECT_EQ(up.Text(std::string(dup) + "/errors/0/fields/0"), "ExternalID__c");
    EXPECT_EQ(up.Count(std::string(dup) + "/errors/0/fields"), 1u);
  }
  EXPECT_EQ(up.Text("/2/errors/0/message"), "Duplicate external id specified: d3");
  EXPECT_EQ(up.Text("/3/errors/0/message"), "Duplicate external id specified: D3");
  EXPECT_EQ(up.Text("/4/errors/0/statusCode"), "MISSING_ARGUMENT");
  EXPECT_EQ(up.Text("/5/errors/0/statusCode"), "FIELD_CUSTOM_VALIDATION_EXCEPTION");

  Json state(State());
  EXPECT_EQ(state.Count("/records/Software_WithSecure__c"), 2u);
  EXPECT_EQ(state.Number("/records/Software_WithSecure__c/0/Quantite__c"), 7);
  EXPECT_EQ(state.Text("/records/Software_WithSecure__c/0/Produit__c"), "EPP");
  ASSERT_EQ(state.Count("/records/Asset_WithSecure__c"), 2u);
  EXPECT_EQ(state.Text("/records/Asset_WithSecure__c/0/Nom_d_hote__c"), "PC-1b");
  EXPECT_EQ(state.Text("/records/Asset_WithSecure__c/1/ExternalID__c"), "D2");
}

TEST_F(SimBatchTest, WholeRequestRefusalsWriteNothing) {
  Start();
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back(Licence(fmt::format("M{}", i)));
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"201 records", "POST", kCollection, Body(many), 400, "EXCEEDED_ID_LIMIT"},
      {"other type than the address", "PATCH", kAssetUpsert, Body({Licence("A")}), 400,
       "INVALID_TYPE"},
      {"nested value", "POST", kCollection,
       Body({Licence("A"), Record("Software_WithSecure__c", R"("Produit__c":["x"])")}), 400,
       "JSON_PARSER_ERROR"},
      {"no records", "POST", kCollection, R"({"allOrNone":false})", 400, "JSON_PARSER_ERROR"},
      {"broken JSON", "POST", kCollection, R"({"records":[)", 400, "JSON_PARSER_ERROR"},
      {"not an external id", "PATCH",
       std::string(kCollection) + "/Asset_WithSecure__c/Serial_Number__c", Body({}), 404,
       "NOT_FOUND"},
      {"upsert by POST", "POST", kAssetUpsert, Body({}), 405, "METHOD_NOT_ALLOWED"},
  };
  for (const Case& c : cases) {
    auto res = Write(c.method, c.path, c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    Json errors(res->body);
    EXPECT_EQ(errors.Text("/0/errorCode"), c.code) << c.name;
    EXPECT_NE(errors.Text("/0/message"), "<absent>") << c.name;
  }
  // 200 is allowed.
  many.pop_back();
  EXPECT_EQ(Json(Write("POST", kCollection, Body(many))->body).Count(""), 200u);
  EXPECT_EQ(Json(State()).Count("/records/Software_WithSecure__c"), 200u);
}

TEST_F(SimBatchTest, AllOrNoneRollsBackEveryRecordWhenOneFails) {
  Start({"--refuse", "Produit__c=REFUSED"});
  CreateLicences(1);
  std::string id0 =
      Json(Query("SELECT Id FROM Software_WithSecure__c")->body).Text("/records/0/Id");
  auto res =
      Write("POST", kCollection, Body({Licence("A"), Licence("B", "REFUSED"), Licence("C")}, true));
  ASSERT_EQ(res->status, 200) << res->body;
  Json r(res->body);
  for (const char* ok : {"/0", "/2"}) {
    EXPECT_EQ(r.Bool(std::string(ok) + "/success"), "false");
    EXPECT_EQ(r.Text(std::string(ok) + "/errors/0/statusCode"),
              "ALL_OR_NONE_OPERATION_ROLLED_BACK");
  }
  EXPECT_EQ(r.Text("/1/errors/0/statusCode"), "FIELD_CUSTOM_VALIDATION_EXCEPTION");
  auto update =
      Write("PATCH", kCollection,
            Body({Record("Software_WithSecure__c", R"("Id":")" + id0 + R"(","Quantite__c":9)"),
                  Record("Software_WithSecure__c", R"("Quantite__c":9)")},
                 true));
  EXPECT_THAT(update->body, HasSubstr("ALL_OR_NONE_OPERATION_ROLLED_BACK"));

  Json state(State());
  ASSERT_EQ(state.Count("/records/Software_WithSecure__c"), 1u);
  EXPECT_EQ(state.Number("/records/Software_WithSecure__c/0/Quantite__c"), 1);
  // A rolled-back create shows no id; the failed record never had one.
  for (const char* create : {"/0", "/1", "/2"}) EXPECT_FALSE(r.Has(std::string(create) + "/id"));
  EXPECT_EQ(r.Text("/0/errors/0/message"),
            "Record rolled back because not all records were valid and the request was using "
            "AllOrNone header");
  EXPECT_EQ(r.Count("/0/errors/0/fields"), 0u);
  EXPECT_TRUE(r.Has("/0/errors/0/fields"));
  // The rolled-back creates left no trace in the index either.
  EXPECT_EQ(
      Json(Query("SELECT Id FROM Software_WithSecure__c WHERE ExternalID__c IN ('A','C')")->body)
          .Int("/totalSize"),
      0);
  // Their ids are never handed out: the next record gets a new one.
  Json next(Write("POST", kCollection, Body({Licence("A")}, true))->body);
  EXPECT_EQ(next.Bool("/0/success"), "true");
  Json all(Query("SELECT Id FROM Software_WithSecure__c")->body);
  ASSERT_EQ(all.Count("/records"), 2u);
  EXPECT_EQ(all.Text("/records/1/Id"), next.Text("/0/id"));
  // A and C held the second and third ids of the object.
  EXPECT_EQ(id0, sim::MakeId("a0A", 1));
  EXPECT_EQ(next.Text("/0/id"), sim::MakeId("a0A", 4));
}

// Updates and upserts rolled back keep the id of their record.
TEST_F(SimBatchTest, RolledBackUpdatesAndUpsertsKeepTheirIds) {
  Start({"--refuse", "Produit__c=REFUSED"});
  CreateLicences(1);
  const std::string id0 =
      Json(Query("SELECT Id FROM Software_WithSecure__c")->body).Text("/records/0/Id");
  Json updated(
      Write("PATCH", kCollection,
            Body({Record("Software_WithSecure__c", R"("Id":")" + id0 + R"(","Quantite__c":9)"),
                  Record("Software_WithSecure__c", R"("Quantite__c":9)")},
                 true))
          ->body);
  EXPECT_EQ(updated.Text("/0/id"), id0);
  EXPECT_EQ(updated.Text("/0/errors/0/statusCode"), "ALL_OR_NONE_OPERATION_ROLLED_BACK");
  Json upserted(Write("PATCH", std::string(kCollection) + "/Software_WithSecure__c/ExternalID__c",
                      Body({Licence("K0000"), Licence("B", "REFUSED")}, true))
                    ->body);
  EXPECT_EQ(upserted.Text("/0/id"), id0);
  EXPECT_EQ(upserted.Text("/0/errors/0/statusCode"), "ALL_OR_NONE_OPERATION_ROLLED_BACK");
  EXPECT_FALSE(upserted.Has("/0/created"));
}

// A record of no type or of an unknown one fails alone; the others are
// written, unless allOrNone rolls them back.
TEST_F(SimBatchTest, ARecordOfNoOrUnknownTypeFailsAlone) {
  Start();
  struct Case {
    const char* name;
    std::string record;
    std::string message;
  };
  const Case cases[] = {
      {"no attributes", R"({"ExternalID__c":"B"})", "sObject type 'null' is not supported."},
      {"no type", R"({"attributes":{},"ExternalID__c":"B"})",
       "sObject type 'null' is not supported."},
      {"empty type", R"({"attributes":{"type":""},"ExternalID__c":"B"})",
       "sObject type 'null' is not supported."},
      {"unknown type", Record("Licence__c", R"("ExternalID__c":"B")"),
       "sObject type 'Licence__c' is not supported."},
  };
  int written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = fmt::format("T{}", written);
    auto res = Write("POST", kCollection, Body({Licence(key), c.record}));
    ASSERT_EQ(res->status, 200) << res->body;
    Json r(res->body);
    ASSERT_EQ(r.Count(""), 2u);
    EXPECT_EQ(r.Bool("/0/success"), "true");
    EXPECT_EQ(r.Bool("/1/success"), "false");
    EXPECT_FALSE(r.Has("/1/id"));
    EXPECT_EQ(r.Text("/1/errors/0/statusCode"), "INVALID_TYPE");
    EXPECT_EQ(r.Text("/1/errors/0/message"), c.message);
    ++written;
  }
  // With allOrNone the typed record is rolled back with it.
  Json all(Write("POST", kCollection, Body({Licence("Z"), cases[0].record}, true))->body);
  EXPECT_EQ(all.Text("/0/errors/0/statusCode"), "ALL_OR_NONE_OPERATION_ROLLED_BACK");
  // The same in an upsert, whose other records are written.
  Json upserted(Write("PATCH", std::string(kCollection) + "/Software_WithSecure__c/ExternalID__c",
                      Body({Licence("U"), cases[3].record}))
                    ->body);
  EXPECT_EQ(upserted.Bool("/0/created"), "true");
  EXPECT_EQ(upserted.Text("/1/errors/0/statusCode"), "INVALID_TYPE");
  EXPECT_EQ(Json(State()).Count("/records/Software_WithSecure__c"),
            static_cast<std::size_t>(written) + 1);
}

TEST_F(SimBatchTest, EveryRestAnswerCarriesTheUsageAndTheLimitRefusesBeyondIt) {
  Start({"--api-limit", "3", "--fault-path", "/services/data/v51.0/composite/", "--error-on", "1"});
  const std::string soql = "SELECT Id FROM Asset_Atera__c LIMIT 1";
  auto first = Query(soql);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Sforce-Limit-Info"), "api-usage=1/3; api-bursts=0/250");
  // An injected failure on the collection path still counts and carries the header.
  auto failed = Write("POST", kCollection, Body({Licence("A")}));
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->get_header_value("Sforce-Limit-Info"), "api-usage=2/3; api-bursts=0/250");
  auto refusedSession = Client().Get(std::string(kRest) + "/query?q=x");
  EXPECT_EQ(refusedSession->status, 401);
  EXPECT_EQ(refusedSession->get_header_value("Sforce-Limit-Info"),
            "api-usage=3/3; api-bursts=0/250");

  for (int i = 0; i < 2; ++i) {
    auto over = Write("POST", kCollection, Body({Licence("B")}));
    EXPECT_EQ(over->status, 403);
    EXPECT_EQ(
        over->body,
        R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])");
    EXPECT_EQ(over->get_header_value("Sforce-Limit-Info"), "api-usage=3/3; api-bursts=0/250");
  }
  // The login and the other services are outside the allowance.
  EXPECT_NE(Login().begin()->second, "Bearer ");
  EXPECT_FALSE(Client().Get("/_sim/state")->has_header("Sforce-Limit-Info"));

  Json counts(Client().Get("/_sim/counts")->body);
  EXPECT_EQ(counts.Int("/apiUsage"), 3);
  EXPECT_EQ(counts.Int("/apiLimit"), 3);
  EXPECT_EQ(counts.Int("/salesforce"), 7);  // two logins, five REST requests
  EXPECT_EQ(counts.Int("/withsecure"), 0);
  EXPECT_EQ(Json(State()).Count("/records/Software_WithSecure__c"), 0u);

  ASSERT_EQ(Client().Post("/_sim/reset", "", "text/plain")->status, 204);
  EXPECT_EQ(Query(soql)->get_header_value("Sforce-Limit-Info"), "api-usage=1/3; api-bursts=0/250");
}

TEST_F(SimBatchTest, TheRequestLogKeepsTheFirstRequestsOnlyAndHidesCredentials) {
  Start({"--request-log", "2"});
  ASSERT_EQ(Query("SELECT Id FROM Asset_Atera__c LIMIT 1")->status, 200);
  ASSERT_EQ(Query("SELECT Id FROM Asset_Atera__c LIMIT 2")->status, 200);

  Json state(State());
  ASSERT_EQ(state.Count("/log"), 2u);
  EXPECT_EQ(state.Text("/log/0/body"), "(login request hidden)");
  EXPECT_EQ(state.Text("/log/1/method"), "GET");
  EXPECT_EQ(state.Text("/log/1/headers/Authorization"), "Bearer (hidden)");
  EXPECT_EQ(state.Text("/log/1/headers/Host").rfind("127.0.0.1:", 0), 0u);
  // Requests beyond the log still count.
  EXPECT_EQ(Json(Client().Get("/_sim/counts")->body).Int("/salesforce"), 3);
}

TEST(SimBatchOptions, RefusalRulesAndLimitParse) {
  auto parsed = sim::ParseOptions(
      {"--refuse", "Produit__c=X", "--refuse=Asset_WithSecure__c.Type__c=", "--api-limit", "0"});
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->refusals.size(), 2u);
  EXPECT_EQ(parsed->refusals[0].object, "");
  EXPECT_EQ(parsed->refusals[0].field, "Produit__c");
  EXPECT_EQ(parsed->refusals[0].value, "X");
  EXPECT_EQ(parsed->refusals[1].object, "Asset_WithSecure__c");
  EXPECT_EQ(parsed->refusals[1].field, "Type__c");
  EXPECT_EQ(parsed->refusals[1].value, "");
  EXPECT_EQ(parsed->apiLimit, 0);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--refuse", "Produit__c"},
                                       {"--refuse", "=x"},
                                       {"--refuse", "Obj.=x"},
                                       {"--api-limit", "-1"},
                                       {"--request-log", "-1"}}) {
    EXPECT_FALSE(sim::ParseOptions(bad)) << bad[1];
  }
}

}  // namespace
