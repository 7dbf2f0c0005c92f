/*
 * Checks bindings that are read from property trees and then fired, either running a named command
 * or writing the value of an expression to a target property. The fixture installs its own command
 * manager and passes one root tree to each read, so the effects of firing show up as properties
 * under that root and as a call count. The order is read, then fire; clearing detaches a binding
 * until it is read again. Further cases cover conditions, settings and offsets, logged command
 * failures, and descriptions that are refused while reading.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ExpressionBinding.hxx>
#include <zentor/structure/ExpressionParser.hxx>
#include <zentor/structure/ZTBinding.hxx>
#include <zentor/structure/commands.hxx>
#include <zentor/structure/exception.hxx>

#include <tests/support/log_recorder.hxx>

namespace {

// A fresh process-wide command manager with "test-assign", which writes the
// argument "value" to the property named by the argument "property".
class Bindings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Constructing the manager makes it the process-wide instance, which is how bindings find
        // test-assign without being given a manager.
        commands.reset(new ZTCommandMgr);
        commands->addCommand("test-assign", [this](const ZTPropertyNode* arg, ZTPropertyNode* r) {
            // Counted before the root is checked, so a call that returns false is counted as well.
            ++assignCalls;
            if (!r) return false;
            r->setDoubleValue(arg->getStringValue("property"), arg->getDoubleValue("value"));
            return true;
        });
    }

    // Several tests pass the result straight on as a temporary, so a binding has to keep the node
    // alive itself after reading it.
    ZTSharedPtr<ZTPropertyNode> bindingNode(const std::string& xml)
    {
        ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode("binding"));
        const std::string doc = "<PropertyList>" + xml + "</PropertyList>";
        readProperties(doc.data(), static_cast<int>(doc.size()), node.get());
        return node;
    }

    std::unique_ptr<ZTCommandMgr> commands;
    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
    int assignCalls = 0;
};

TEST_F(Bindings, FixtureBindingsFireIntoTheTree)
{
    ZTSharedPtr<ZTPropertyNode> config(new ZTPropertyNode);
    readProperties(ZTPath(ZT_TEST_DATA_DIR "/bindings/bindings.xml"), config);
    ZTBindingList list = ztReadBindingList(config->getChildren("binding"), root.get());
    // Fatal on a mismatch, because the rest of the test indexes entries 0 to 2.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NE(dynamic_cast<ZTBinding*>(list[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<zentor::ExpressionBinding*>(list[2].get()), nullptr);
    EXPECT_TRUE(root->hasValue("controls/trim") || root->getNode("controls/trim"))
        << "the expression target exists once read";

    // Fired with an argument that overrides the binding's own "value".
    ZTSharedPtr<ZTPropertyNode> params(new ZTPropertyNode);
    // The parameters are merged into the binding's own arguments and stay there, so the later
    // fire() without parameters still writes 0.75 rather than the value from the file.
    params->setDoubleValue("value", 0.75);
    list[0]->fire(params.get());
    EXPECT_DOUBLE_EQ(root->getDoubleValue("controls/flaps"), 0.75);
    list[0]->fire();
    EXPECT_DOUBLE_EQ(root->getDoubleValue("controls/flaps"), 0.75) << "the argument stays";

    // The guarded binding waits for its condition.
    list[1]->fire();
    EXPECT_FALSE(root->hasValue("controls/spoilers"));
    // Asking whether a binding is enabled evaluates its condition without firing it.
    EXPECT_FALSE(ztAnyBindingEnabled(ZTBindingList{list[1]}));
    // The condition is evaluated at each firing, so changing the property is enough and the
    // binding need not be read again.
    root->setBoolValue("systems/hydraulics/serviceable", true);
    list[1]->fire();
    EXPECT_DOUBLE_EQ(root->getDoubleValue("controls/spoilers"), 1.0);

    // The lever at 0.25 trims to 1.0.
    list[2]->fire(0.25);
    EXPECT_DOUBLE_EQ(root->getDoubleValue("controls/trim"), 1.0);
}

TEST_F(Bindings, ListFiresEveryEnabledBindingInOrder)
{
    // The first binding has a value that the parameters override, the second is disabled because
    // /off is not set, and the third has no value and takes the one passed in. Hence a and c
    // become 9, b stays unset and the handler runs twice.
    ZTBindingList list{
        ztReadBinding(bindingNode("<command>test-assign</command><property>/a</property>"
                                  "<value>1</value>"),
                      root.get()),
        ztReadBinding(bindingNode("<condition><property>/off</property></condition>"
                                  "<command>test-assign</command><property>/b</property>"),
                      root.get()),
        ztReadBinding(bindingNode("<command>test-assign</command><property>/c</property>"),
                      root.get())};
    ZTSharedPtr<ZTPropertyNode> params(new ZTPropertyNode);
    params->setDoubleValue("value", 9.0);
    ztFireBindingList(list, params.get());
    EXPECT_DOUBLE_EQ(root->getDoubleValue("a"), 9.0);
    EXPECT_FALSE(root->hasValue("b"));
    EXPECT_DOUBLE_EQ(root->getDoubleValue("c"), 9.0);
    EXPECT_EQ(assignCalls, 2);
    EXPECT_TRUE(ztAnyBindingEnabled(list));
    EXPECT_FALSE(ztAnyBindingEnabled(ZTBindingList{}));

    // The stored offset is the first number divided by the second, 3.0 / 4.0 = 0.75. A disabled
    // binding is skipped before anything is written to its arguments.
    ztFireBindingListWithOffset(list, 3.0, 4.0);
    EXPECT_DOUBLE_EQ(list[0]->getArguments()->getDoubleValue("offset"), 0.75);
    EXPECT_FALSE(list[1]->getArguments()->hasValue("offset"));
}

TEST_F(Bindings, OffsetOverZeroStoresTheQuotientAndStillFires)
{
    ZTSharedPtr<ZTAbstractBinding> b = ztReadBinding(
        bindingNode("<command>test-assign</command><property>/x</property>"), root.get());
    // Dividing 1.0 by 0.0 in floating point gives infinity. It is stored as it is and the command
    // still runs, so handlers must be ready for a non-finite offset.
    b->fire(1.0, 0.0);
    EXPECT_TRUE(std::isinf(b->getArguments()->getDoubleValue("offset")));
    EXPECT_EQ(assignCalls, 1);
}

TEST_F(Bindings, SettingChildIsCachedUntilReadAgain)
{
    ZTSharedPtr<ZTPropertyNode> node =
        bindingNode("<command>test-assign</command><property>/x</property>");
    ZTSharedPtr<ZTAbstractBinding> b = ztReadBinding(node, root.get());
    b->fire(0.5);
    // The second firing reuses the child made by the first: one setting remains, holding 0.7.
    b->fire(0.7);
    EXPECT_EQ(node->getChildren("setting").size(), 1u);
    EXPECT_DOUBLE_EQ(node->getDoubleValue("setting"), 0.7);
    node->removeChild("setting");
    // Reading again has to drop the cached child. If it were kept, 0.2 would go to the node just
    // removed and the tree would have no setting.
    b->read(node.get(), root.get());
    b->fire(0.2);
    EXPECT_DOUBLE_EQ(node->getDoubleValue("setting"), 0.2) << "re-created after reading";
}

struct CommandFailureCase {
    const char* what;
    // An empty string means the binding gets no command child at all, which differs from naming a
    // command that is not registered.
    const char* command;
    // An empty function means nothing is registered under "cmd".
    std::function<bool(const ZTPropertyNode*, ZTPropertyNode*)> handler;
    const char* logged;
};

class CommandBindingFailure : public ::testing::TestWithParam<CommandFailureCase> {};

TEST_P(CommandBindingFailure, IsLoggedOncePerFiring)
{
    const CommandFailureCase& c = GetParam();
    ZTCommandMgr commands;
    if (c.handler) commands.addCommand("cmd", c.handler);
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode("binding"));
    if (*c.command) node->setStringValue("command", c.command);
    ZTSharedPtr<ZTAbstractBinding> b = ztReadBinding(node.get(), nullptr);
    zttest::LogRecorder log;
    b->fire();
    b->fire();
    // Two firings must give exactly two matching messages, so a failure is neither logged twice
    // nor silenced after the first time.
    EXPECT_EQ(log.count(c.logged), 2) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, CommandBindingFailure,
    ::testing::Values(
        CommandFailureCase{"no command", "", nullptr, "Binding: unknown command: from\n\t"},
        CommandFailureCase{"unknown", "cmd", nullptr, "Binding: unknown command:cmd from"},
        CommandFailureCase{"returns false", "cmd",
                           [](const ZTPropertyNode*, ZTPropertyNode*) { return false; },
                           "Failed to execute command cmd"},
        CommandFailureCase{"zt_exception", "cmd",
                           [](const ZTPropertyNode*, ZTPropertyNode*) -> bool {
                               throw zt_exception("stuck", "gear");
                           },
                           "command 'cmd' failed with exception\n\tmessage:stuck (from gear)"}));

TEST_F(Bindings, ClearedBindingDoesNothingUntilReadAgain)
{
    ZTSharedPtr<ZTPropertyNode> node =
        bindingNode("<command>test-assign</command><property>/x</property><value>2</value>");
    ZTBindingList list{ztReadBinding(node, root.get())};
    // Clearing detaches each binding from its arguments but leaves it in the list, so list[0] can
    // still be used.
    ztClearBindingList(list);
    EXPECT_EQ(list[0]->getArguments(), nullptr);
    // Each form of firing, single or through the list, must do nothing while the arguments are
    // null.
    list[0]->fire();
    list[0]->fire(0.5);
    list[0]->fire(1.0, 2.0);
    ztFireBindingList(list);
    ztFireBindingListWithOffset(list, 1.0, 2.0);
    EXPECT_EQ(assignCalls, 0);
    // The test still holds the node, so the same binding object can be read from it again and
    // works as before.
    list[0]->read(node.get(), root.get());
    list[0]->fire();
    EXPECT_DOUBLE_EQ(root->getDoubleValue("x"), 2.0);
}

// A binding turns only some failures into log messages: a zt_exception is logged, while a
// std::runtime_error passes through fire(). Code that fires bindings must expect this, unlike
// callers of ZTCommandMgr::execute.
TEST_F(Bindings, OtherExceptionsOfACommandReachTheCaller)
{
    commands->addCommand("throws", [](const ZTPropertyNode*, ZTPropertyNode*) -> bool {
        throw std::runtime_error("boom");
    });
    ZTSharedPtr<ZTAbstractBinding> b =
        ztReadBinding(bindingNode("<command>throws</command>"), root.get());
    EXPECT_THROW(b->fire(), std::runtime_error);
}

struct ReadErrorCase {
    const char* what;
    const char* xml;
    const char* message;
};

// Uses WithParamInterface because Bindings already derives from Test; TestWithParam would bring in
// a second Test base.
class ExpressionBindingRead : public Bindings,
                              public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ExpressionBindingRead, RefusesIncompleteDescriptions)
{
    const ReadErrorCase& c = GetParam();
    zttest::LogRecorder quiet;
    try {
        ztReadBinding(bindingNode(c.xml), root.get());
        FAIL() << c.what << ": nothing thrown";
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), c.message) << c.what;
    }
}

// A missing expression element and an empty one end in the same message.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ExpressionBindingRead,
    ::testing::Values(
        ReadErrorCase{"no property", "<command>expression</command><expression><value>1</value></expression>",
                      "Expression-binding must specify a <property> target"},
        ReadErrorCase{"no expression", "<command>expression</command><property>/t</property>",
                      "Failed to read expression correctly"},
        ReadErrorCase{"empty expression",
                      "<command>expression</command><property>/t</property><expression/>",
                      "Failed to read expression correctly"}));

TEST_F(Bindings, ExpressionWithoutSettingIgnoresTheSettingButStoresIt)
{
    ZTSharedPtr<ZTPropertyNode> node = bindingNode(
        "<command>expression</command><property>/t</property>"
        "<expression><sum><value>1</value><value>2</value></sum></expression>");
    ZTSharedPtr<ZTAbstractBinding> b = ztReadBinding(node, root.get());
    auto* expression = dynamic_cast<zentor::ExpressionBinding*>(b.get());
    ASSERT_NE(expression, nullptr);
    // An index of -1 means that the expression does not use the setting. Firing with 0.9 therefore
    // still writes 1 + 2 = 3, yet the 0.9 is stored on the binding's node.
    EXPECT_EQ(expression->getSettingIndex(), -1);
    EXPECT_TRUE(root->getNode("t") != nullptr) << "the target is created when read";
    EXPECT_FALSE(root->hasValue("t"));
    b->fire(0.9);
    EXPECT_DOUBLE_EQ(root->getDoubleValue("t"), 3.0);
    EXPECT_DOUBLE_EQ(node->getDoubleValue("setting"), 0.9);
}

// Uses no fixture and reads no binding, since the name must be in the shared parser table from
// program start.
TEST(ExpressionBindingRegistration, BindingSettingIsRegisteredAtStaticInitialisation)
{
    EXPECT_EQ(zentor::expression::ExpressionParser::ParserMapSingleton().count("binding-setting"),
              1u);
}

} // namespace
