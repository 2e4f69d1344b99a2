// Signatures against the worked examples published with the AWS Signature Version 4 process and
// a SharedKey request whose string to sign is written out by hand from the service's rules.
#include <gtest/gtest.h>

#include "storage/cloud/digest.h"
#include "storage/cloud/shared_key.h"
#include "storage/cloud/sigv4.h"
#include "utl/base64.h"

namespace quarn::utl {
namespace {

// Inputs and expected results of one SigV4 case. canonical_hash may be null, and then only the
// final signature is checked.
struct Sigv4_case {
  const char* what;
  const char* method;
  const char* path;
  const char* query;
  Http_headers headers;
  const char* payload_hash;
  const char* secret;
  const char* service;
  const char* date;
  const char* canonical_hash;  // hex SHA-256 of the canonical request
  const char* signature;
};

// Hash of an empty payload, used both as the payload hash and as the x-amz-content-sha256 header
// value in the GET cases.
const std::string k_empty_hash(k_empty_payload_sha256);

const Sigv4_case k_sigv4_cases[] = {
    {"GET with a query and a content type (IAM ListUsers)", "GET", "/", "Version=2010-05-08&Action=ListUsers",
     {{"Host", "iam.amazonaws.com"},
      {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
      {"X-Amz-Date", "20150830T123600Z"}},
     k_empty_hash.c_str(), "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "iam", "20150830T123600Z",
     "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59",
     "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
    {"S3 GET of a byte range", "GET", "/test.txt", "",
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"Range", "bytes=0-9"},
      {"x-amz-content-sha256", k_empty_hash},
      {"x-amz-date", "20130524T000000Z"}},
     k_empty_hash.c_str(), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "s3", "20130524T000000Z",
     "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
     "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"S3 PUT with an encoded key and a signed payload", "PUT", "/test%24file.text", "",
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
      {"x-amz-date", "20130524T000000Z"},
      {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
      {"x-amz-content-sha256", "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}},
     "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     "s3", "20130524T000000Z", nullptr, "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    {"S3 listing with two query parameters sent unsorted", "GET", "/", "prefix=J&max-keys=2",
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"x-amz-content-sha256", k_empty_hash},
      {"x-amz-date", "20130524T000000Z"}},
     k_empty_hash.c_str(), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "s3", "20130524T000000Z", nullptr,
     "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
};

TEST(Sigv4, published_examples) {
  for (const Sigv4_case& c : k_sigv4_cases) {
    SCOPED_TRACE(c.what);
    // The request points at the case's headers, so the case must outlive it.
    const Sigv4_request request{c.method, c.path, c.query, &c.headers, c.payload_hash};
    const std::string canonical = sigv4_canonical_request(request);
    if (c.canonical_hash) {
      EXPECT_EQ(to_hex(sha256(canonical.data(), canonical.size())), c.canonical_hash) << canonical;
    }
    // The scope is built from the date, region us-east-1 and the service. The signature is derived
    // from the secret, those same three, and the string to sign.
    const std::string scope = sigv4_scope(c.date, "us-east-1", c.service);
    const std::string to_sign = sigv4_string_to_sign(c.date, scope, canonical);
    EXPECT_EQ(sigv4_signature(c.secret, c.date, "us-east-1", c.service, to_sign), c.signature);
  }
}

TEST(Sigv4, canonical_request_and_authorization_of_the_iam_example) {
  const Sigv4_case& c = k_sigv4_cases[0];
  const Sigv4_request request{c.method, c.path, c.query, &c.headers, c.payload_hash};
  // The lines in order: method; path; query sorted by name; headers lowercased, sorted and each
  // ended by a newline; an empty line; the signed header list; the payload hash.
  EXPECT_EQ(sigv4_canonical_request(request),
            "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\n"
            "host:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "content-type;host;x-amz-date\n" + k_empty_hash);
  // The string to sign holds the algorithm, the timestamp, the scope built from the timestamp's
  // date part, and the hash of the canonical request.
  EXPECT_EQ(sigv4_string_to_sign(c.date, sigv4_scope(c.date, "us-east-1", "iam"), sigv4_canonical_request(request)),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  const Aws_credentials keys{"AKIDEXAMPLE", c.secret, {}};
  // Joins the access key id and scope, the signed header names and the signature into one header
  // value.
  EXPECT_EQ(sigv4_authorization(request, keys, c.date, "us-east-1", "iam"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(Sigv4, header_values_are_trimmed_and_folded_and_repeats_joined) {
  // Values are trimmed and inner space runs folded to one. Names repeated with different case are
  // joined with a comma in the order given. An empty path becomes "/" and a query name without a
  // value gets "=".
  const Http_headers headers{{"My-Header", "  a   b  c "}, {"Host", "h"}, {"my-header", "d"}};
  const Sigv4_request request{"GET", "", "flag", &headers, "x"};
  EXPECT_EQ(sigv4_canonical_request(request), "GET\n/\nflag=\nhost:h\nmy-header:a b c,d\n\nhost;my-header\nx");
}

TEST(Cloud_text, percent_encoding_and_dates) {
  // The non-path form encodes slash, percent, plus, asterisk and non-ASCII as UTF-8 bytes, keeping
  // ~ . _ -. The path form keeps every slash, doubled ones too. Decoding leaves malformed escapes
  // as they are.
  EXPECT_EQ(percent_encode("a b/c~d.e_f-g%+*é", false), "a%20b%2Fc~d.e_f-g%25%2B%2A%C3%A9");
  EXPECT_EQ(percent_encode("/lead//x y/", true), "/lead//x%20y/");
  EXPECT_EQ(percent_decode("a%2Fb%zz%4"), "a/b%zz%4");
  // The compact form and the HTTP form come from the same count of seconds. The HTTP form adds the
  // weekday name and GMT.
  EXPECT_EQ(amz_date_of(1369353600), "20130524T000000Z");
  EXPECT_EQ(http_date_of(1369353600), "Fri, 24 May 2013 00:00:00 GMT");
  EXPECT_EQ(http_date_of(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

// A block upload: standard headers in their fixed order (Content-Length, MD5 and type set,
// the others empty lines), the x-ms- headers sorted with folded values, then the resource with
// the account twice (the emulator's path names it) and the query decoded and sorted by name.
TEST(Shared_key, string_to_sign_and_signature) {
  // Headers are given out of order and in mixed case, so the string to sign must sort and
  // lowercase the x-ms- ones.
  const Http_headers headers{{"x-ms-version", "2021-08-06"},
                             {"Content-Length", "11"},
                             {"Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww=="},
                             {"x-ms-date", "Fri, 24 May 2013 00:00:00 GMT"},
                             {"Content-Type", "text/plain"},
                             {"X-MS-Meta-Note", "  two   words "}};
  // The path stays percent-encoded in the resource, while query values are decoded and the
  // parameters sorted by name.
  const Shared_key_request request{"PUT", "/devstoreaccount1/box/a%20b/c", "comp=block&blockid=MDAwMDAwMDAwMQ%3D%3D",
                                   &headers};
  const std::string expected =
      "PUT\n\n\n11\nXrY7u+Ae7tCTyyK7j1rNww==\ntext/plain\n\n\n\n\n\n\n"
      "x-ms-date:Fri, 24 May 2013 00:00:00 GMT\nx-ms-meta-note:two words\nx-ms-version:2021-08-06\n"
      "/devstoreaccount1/devstoreaccount1/box/a%20b/c\nblockid:MDAwMDAwMDAwMQ==\ncomp:block";
  // The account passed here is put before the request path, which already names it, so it appears
  // twice.
  const std::string to_sign = shared_key_string_to_sign(request, "devstoreaccount1");
  EXPECT_EQ(to_sign, expected);
  // The emulator's published development key; the value below was computed with
  // `openssl dgst -sha256 -mac HMAC -macopt hexkey:<key bytes>` over the expected text.
  const std::string key = base64_decode(
      "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");
  const char* k_expected = "238dHgYpw+//1idWfdsi1ho0E5Q8b7XFJE4lnu1vC4E=";
  // The signature is the base64 text of HMAC-SHA256 over the string, keyed with the decoded bytes.
  // The authorization puts SharedKey and the account before it.
  EXPECT_EQ(shared_key_signature(key, to_sign), k_expected);
  EXPECT_EQ(shared_key_authorization(request, "devstoreaccount1", key),
            std::string("SharedKey devstoreaccount1:") + k_expected);

  // A zero length is signed as an empty line.
  const Http_headers empty_put{{"Content-Length", "0"}, {"x-ms-date", "d"}};
  // Besides the empty length line, the resource becomes /acct/acct/box and the query is written as
  // restype:container.
  const Shared_key_request empty{"PUT", "/acct/box", "restype=container", &empty_put};
  EXPECT_EQ(shared_key_string_to_sign(empty, "acct"),
            "PUT\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:d\n/acct/acct/box\nrestype:container");
}

}  // namespace
}  // namespace quarn::utl
