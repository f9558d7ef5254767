#include "mux/protocol/payload.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zeph::mux {
namespace {

// Decodes as T; a record comes back as its compact form, a failure as "error: <message>".
template <class T>
std::string round_trip(std::string_view json) {
    auto record = decode_payload<T>(json);
    if (!record) {
        EXPECT_EQ(record.error().kind, ErrorKind::InvalidData);
        return "error: " + record.error().message;
    }
    auto text = encode_payload(*record);
    return text ? *text : "encode failed: " + text.error().message;
}

struct DecodeCase {
    const char* name;
    std::function<std::string(std::string_view)> decode;
    std::string json;
    // The exact compact form read back, or, after "error: ", a part of the message.
    std::string expect;
};

TEST(DecodePayload, Table) {
    const auto create = round_trip<CreatePayload>;
    const auto attach = round_trip<AttachPayload>;
    const auto kill = round_trip<KillPayload>;
    const auto resize = round_trip<ResizePayload>;
    const auto update = round_trip<UpdatePayload>;
    const auto err = round_trip<ErrPayload>;
    const auto hello = round_trip<HelloPayload>;
    const auto entry = round_trip<ListEntry>;
    const auto list = round_trip<ListResultPayload>;

    const DecodeCase cases[] = {
        // Required, optional and defaulted keys; both optional forms written back.
        {"create with only the required keys", create, R"({"name":"s","rows":24,"cols":80,"attach":true})",
         R"({"name":"s","cwd":null,"rows":24,"cols":80,"attach":true,"auto_approve":false})"},
        {"create in any order, every key", create,
         R"({"auto_approve":true,"platform":"windows","origin":"mobile","tool_id":"claude","title":"T","attach":false,"cols":80,"rows":24,"cwd":"/w","name":"s"})",
         R"({"name":"s","cwd":"/w","rows":24,"cols":80,"attach":false,"title":"T","tool_id":"claude","origin":"mobile","platform":"windows","auto_approve":true})"},
        {"create with nulls for the optional keys", create,
         R"({"name":"s","cwd":null,"rows":1,"cols":2,"attach":false,"title":null,"auto_approve":null})",
         R"({"name":"s","cwd":null,"rows":1,"cols":2,"attach":false,"auto_approve":false})"},
        {"create without attach", create, R"({"name":"s","rows":24,"cols":80})", "error: missing field `attach`"},
        {"resize without cols", resize, R"({"rows":24})", "error: missing field `cols`"},
        {"update with a null title", update, R"({"name":"s","title":null})", R"({"name":"s"})"},
        {"null for a required key", kill, R"({"name":null})", "error: invalid type: null, expected a string"},
        {"null for a required bool", create, R"({"name":"s","rows":1,"cols":1,"attach":null})",
         "error: invalid type: null, expected a boolean"},

        // Unknown keys are skipped whatever they hold; a key given twice is refused.
        {"attach with an unknown nested key", attach,
         R"({"name":"a","extra":[1,{"x":[{}],"name":false}],"rows":24,"cols":80,"more":null})",
         R"({"name":"a","rows":24,"cols":80})"},
        {"kill with name twice", kill, R"({"name":"a","name":"b"})", "error: duplicate field `name`"},
        {"unknown key twice", kill, R"({"name":"a","x":1,"x":2})", "error: duplicate field `x`"},

        // Integer widths, signs, fractions and exponents.
        {"u16 largest", resize, R"({"rows":65535,"cols":0})", R"({"rows":65535,"cols":0})"},
        {"u16 one over", resize, R"({"rows":65536,"cols":0})", "error: invalid value: integer `65536`, expected u16"},
        {"u16 negative", resize, R"({"rows":-1,"cols":0})", "error: invalid value: integer `-1`, expected u16"},
        {"u16 with a fraction", resize, R"({"rows":24.0,"cols":0})", "error: invalid type: floating point `24.0`, expected u16"},
        {"u16 with an exponent", resize, R"({"rows":2e1,"cols":0})", "error: invalid type: floating point `2e1`"},
        {"u16 as a string", resize, R"({"rows":"24","cols":0})", "error: invalid type: string \"24\", expected u16"},
        {"integer beyond 64 bits", resize, R"({"rows":100000000000000000000,"cols":0})",
         "error: invalid value: integer `100000000000000000000`, expected u16"},
        {"u32 largest", hello, R"({"protocol_version":4294967295,"client":"c"})",
         R"({"protocol_version":4294967295,"client":"c"})"},
        {"u32 one over", hello, R"({"protocol_version":4294967296,"client":"c"})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"i64 negative time", entry,
         R"({"name":"n","created_at":-1,"last_updated":-9223372036854775808,"attached":false,"live":true})",
         R"({"name":"n","cwd":null,"created_at":-1,"last_updated":-9223372036854775808,"attached":false,"live":true})"},
        {"i64 one over", entry, R"({"name":"n","created_at":9223372036854775808,"last_updated":0,"attached":false,"live":true})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},

        // The list and its elements.
        {"empty list", list, R"({"sessions":[]})", R"({"sessions":[]})"},
        {"list of two", list,
         R"({"sessions":[{"name":"a","created_at":1,"last_updated":2,"attached":true,"live":true,"title":"t"},)"
         R"({"name":"b","cwd":"/x","created_at":3,"last_updated":4,"attached":false,"live":false,"tool_id":"codex"}]})",
         R"({"sessions":[{"name":"a","cwd":null,"created_at":1,"last_updated":2,"attached":true,"live":true,"title":"t"},)"
         R"({"name":"b","cwd":"/x","created_at":3,"last_updated":4,"attached":false,"live":false,"tool_id":"codex"}]})"},
        {"one bad element rejects the list", list,
         R"({"sessions":[{"name":"a","created_at":1,"last_updated":2,"attached":true,"live":true},{"name":"b"}]})",
         "error: missing field `created_at`"},
        {"element that is not an object", list, R"({"sessions":[5]})",
         "error: invalid type: integer `5`, expected struct ListEntry"},
        {"sessions null", list, R"({"sessions":null})", "error: invalid type: null, expected a sequence"},
        {"sessions an object", list, R"({"sessions":{}})", "error: invalid type: map, expected a sequence"},
        {"a string where a list is due", kill, R"({"name":["a"]})", "error: invalid type: sequence, expected a string"},

        // The whole text.
        {"white space after the value", err, "{\"msg\":\"m\"}  \r\n\t", R"({"msg":"m"})"},
        {"anything else after the value", err, R"({"msg":"m"} x)", "error: parse error at line 1, column 13"},
        {"a second value", err, R"({"msg":"m"}{})", "error: parse error"},
        // The parser would take a NUL for the end of its input.
        {"junk after a NUL", kill, std::string("{\"name\":\"a\"}\0garbage", 20), "error: parse error at line 1, column 13"},
        {"a NUL after the value", kill, std::string("{\"name\":\"a\"}\n\0", 14), "error: parse error at line 2, column 1"},
        {"a NUL inside a string", kill, std::string("{\"name\":\"a\0b\"}", 14), "error: parse error"},
        {"empty payload", err, "", "error: parse error at line 1, column 1"},
        {"only white space", err, "  ", "error: parse error"},
        {"not JSON", err, "{msg:1}", "error: parse error"},
        {"the array form is not read", kill, R"(["a"])", "error: invalid type: sequence, expected struct KillPayload"},
        {"a bare value", kill, R"("a")", "error: invalid type: string \"a\", expected struct KillPayload"},
        {"invalid UTF-8", err, "{\"msg\":\"\xff\"}", "error: parse error"},
        {"position of a late problem", kill, "{\"name\":\"a\",\n  \"name\":\"b\"}",
         "error: duplicate field `name` at line 2, column 8"},
        {"position of a missing key", resize, "{\n\"rows\":1\n}", "error: missing field `cols` at line 3, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = c.decode(c.json);
        if (c.expect.rfind("error: ", 0) == 0) {
            EXPECT_EQ(got.rfind(c.expect, 0), 0u) << got;
        } else {
            EXPECT_EQ(got, c.expect);
        }
    }
}

TEST(DecodePayload, MessagesCanTravelInAnErrorReply) {
    for (std::string_view bad : {"{\"name\":\"\xff\"}", "{\"name\":\"a\nb\"}", "\xc3\xa9", R"({"name\n":2,"name\n":3})"}) {
        auto r = decode_payload<KillPayload>(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.find('\n'), std::string::npos) << r.error().message;
        EXPECT_TRUE(encode_payload(ErrPayload("bad kill payload: " + r.error().message))) << r.error().message;
    }
}

TEST(EncodePayload, EscapesAsTheWireWants) {
    using namespace std::string_literals;
    ErrPayload e("q\" b\\ \b\f\n\r\t \0\x01\x1f\x7f \xc3\xa9 \xe2\x82\xac /"s);
    EXPECT_EQ(*encode_payload(e), "{\"msg\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0000\\u0001\\u001f\x7f \xc3\xa9 \xe2\x82\xac /\"}");
    EXPECT_EQ(decode_payload<ErrPayload>(*encode_payload(e)).value(), e);

    auto bad = encode_payload(ErrPayload("\xff"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
}

TEST(EncodePayload, NullAndLeftOutForms) {
    EXPECT_EQ(*encode_payload(KillPayload("k")), R"({"name":"k"})");
    EXPECT_EQ(*encode_payload(CreatePayload("s", std::nullopt, 24, 80, false)),
              R"({"name":"s","cwd":null,"rows":24,"cols":80,"attach":false,"auto_approve":false})");
    EXPECT_EQ(*encode_payload(AttachPayload("a", 24, 80)), R"({"name":"a","rows":24,"cols":80})");
    EXPECT_EQ(*encode_payload(ExitPayload(EXIT_REASON_ENDED)), R"({"code":null,"reason":"session_ended"})");
    EXPECT_EQ(*encode_payload(ListResultPayload()), R"({"sessions":[]})");
    EXPECT_EQ(*encode_payload(HelloPayload(DAEMON_CLIENT_NAME)),
              R"({"protocol_version":2,"client":"zeph-mux-daemon/)" + std::string(ZEPH_VERSION) + "\"}");
}

TEST(EncodePayload, PrettyListing) {
    ListResultPayload one({ListEntry("main", std::nullopt, 1700000000, 1700000300, false, true)});
    EXPECT_EQ(*encode_payload_pretty(one),
              "{\n"
              "  \"sessions\": [\n"
              "    {\n"
              "      \"name\": \"main\",\n"
              "      \"cwd\": null,\n"
              "      \"created_at\": 1700000000,\n"
              "      \"last_updated\": 1700000300,\n"
              "      \"attached\": false,\n"
              "      \"live\": true\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(*encode_payload_pretty(ListResultPayload()), "{\n  \"sessions\": []\n}");
}

}  // namespace
}  // namespace zeph::mux
