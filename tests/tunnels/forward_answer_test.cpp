// The all-interfaces answer kept on a saved forward: written only once given, so files
// without it read and write as before.

#include <gtest/gtest.h>

#include "core/model/host.h"

using namespace ostrel;

TEST(ForwardAnswer, WrittenOnlyOnceGiven) {
    PortForward forward;
    forward.kind = ForwardKind::dynamic;
    forward.l = 1080;
    forward.all = true;
    EXPECT_EQ(forward.toJson().dump(), R"({"l":1080,"h":"","r":0,"k":"dynamic","all":true})");
    for (bool answer : {true, false}) {
        forward.allOk = answer;
        const std::string text = forward.toJson().dump();
        EXPECT_NE(text.find(answer ? "\"allOk\":true" : "\"allOk\":false"), std::string::npos) << text;
        const PortForward read = PortForward::fromJson(ParsedJson::parse(text));
        EXPECT_EQ(read.allOk, answer);
        EXPECT_EQ(read, forward);
    }
    EXPECT_EQ(PortForward::fromJson(ParsedJson::parse(R"({"l":1080,"all":true})")).allOk, std::nullopt);
}
