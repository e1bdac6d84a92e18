// Decoding one full device page (200 devices, every field filled) into Device
// records. The figure to watch is bytes_per_second: page JSON per second.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "withsecure/decode_internal.h"

namespace {

// A device the way the API writes one, with values that vary per device.
std::string device(int i) {
  // The literals join into one fmt format string, so a doubled brace comes out as a single one and
  // the arguments fill the placeholders strictly in order: a new varying field needs its argument
  // at the same position. The modulo terms keep the values well formed. For i = 199 the
  // registration time is 2023-02-19T08:19:41.199Z, since 199 % 9 + 1 is 2 and 199 % 10 is 9. The
  // LL suffixes make the byte counts 64-bit sums. The raw string keeps both backslashes of the
  // user name, which JSON reads as one.
  return fmt::format(
      R"({{"id":"9c0d{:04d}-2b7e-4c61-9f3a-5e8d1a2b{:04d}","type":"computer",)"
      R"("clientVersion":"24.{}.{}","company":{{"id":"7f3e2a10-bb41-4c0e-8a77-0d5c9e61f2a4",)"
      R"("name":"Orvan Industries SAS","type":"company"}},"labels":["site-lyon","floor-{}","laptops"],)"
      R"("os":{{"name":"Windows 11 Enterprise","version":"10.0.22631","endOfLife":false}},)"
      R"("profileName":"Orvan - Postes de travail","profileState":"applied",)"
      R"("registrationTimestamp":"2023-0{}-1{}T08:{:02d}:41.{:03d}Z",)"
      R"("statusUpdateTimestamp":"2024-03-05T14:{:02d}:09.512+01:00",)"
      R"("subscription":{{"key":"Q7RB-XK4M-9WTE-{:04d}","name":"Elements EPP for Computers Premium",)"
      R"("productVariant":"premium"}},"activeDirectoryGroup":"OU=Postes,OU=Lyon,DC=orvan,DC=local",)"
      R"("applicationControlState":"enabled","deviceControlState":"enabled",)"
      R"("dataguardState":"monitoring","dnsAddress":"10.12.0.53,10.12.0.54",)"
      R"("firewallState":"enabled","ipAddresses":"10.12.{}.{}/24",)"
      R"("ipv6Addresses":"fe80::a1b2:c3ff:fed4:{:04x}/64","publicIpAddress":"203.0.113.{}",)"
      R"("macAddresses":"3C:52:82:{:02X}:{:02X}:1F","lastUser":"ORVAN\\utilisateur{}",)"
      R"("currentUserAdmin":{},"malwareState":"protected","malwareDbVersion":"2024-03-05_07",)"
      R"("malwareDbUpdateTimestamp":"2024-03-05T07:12:44Z","name":"LYO-PC-{:04d}",)"
      R"("online":{},"patchOverallState":"upToDate","patchLastScanTimestamp":"2024-03-04T22:00:13Z",)"
      R"("patchLastInstallTimestamp":"2024-02-28T03:15:00.250-05:00",)"
      R"("protectionStatusOverview":"allOk","protectionStatus":"protected",)"
      R"("serialNumber":"5CG{:07d}","computerModel":"HP EliteBook 840 G9","biosVersion":"U70 Ver. 01.05.01",)"
      R"("userPrincipalName":"utilisateur{}@orvan.example","winsAddress":"10.12.0.60",)"
      R"("systemDriveTotalSize":511101108224,"systemDriveFreeSpace":{},)"
      R"("physicalMemoryTotalSize":17179869184,"physicalMemoryFree":{},)"
      R"("discEncryptionEnabled":true,"vmRiskScore":{},"publicInternet":false,)"
      R"("edrIncidents":{{"riskLow":{},"riskMedium":{},"riskHigh":0,"riskSevere":0}}}})",
      i, i, i % 9, i % 13, i % 7, i % 9 + 1, i % 10, i % 60, i % 1000, i % 60, i, i % 256,
      i % 200 + 1, i, i % 250 + 1, i / 256, i % 256, i, i % 3 == 0 ? "true" : "false", i,
      i % 5 == 0 ? "false" : "true", 1000000 + i, i, 200000000000LL + i * 7919LL,
      4000000000LL + i * 104729LL, i % 100, i % 4, i % 2);
}

std::string page(int count) {
  std::string out = R"({"items":[)";
  for (int i = 0; i < count; ++i) {
    // The comma goes in front of each device but the first, because JSON allows none after the
    // last.
    if (i > 0) out += ',';
    out += device(i);
  }
  out += R"(],"nextAnchor":"eyJvZmZzZXQiOjIwMCwibGltaXQiOjIwMCwib3JnIjoiN2YzZTJhMTAifQ=="})";
  return out;
}

void BM_DecodeDevicePage(benchmark::State& state) {
  // Built once before the loop, so that formatting the devices stays out of the timing.
  const std::string body = page(200);
  for (auto _ : state) {
    auto result = withsecure::DecodeDevices(body);
    // The count must match the argument of page above. A failed or short decode would otherwise be
    // timed as a fast one. SkipWithError does not leave the loop by itself, hence the break.
    if (!result || result->Items.size() != 200) {
      state.SkipWithError(result ? "wrong device count" : result.error().message.c_str());
      break;
    }
    // Only the item count is read above; this keeps the compiler from dropping work on the other
    // fields.
    benchmark::DoNotOptimize(result);
  }
  // The total over all iterations, which the library divides by the elapsed time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeDevicePage)->Unit(benchmark::kMicrosecond);

}  // namespace
