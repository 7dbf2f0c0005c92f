// Conditions: boolean tests over the property tree, read once from a
// property list and tested whenever their owner needs them.
//
//   <condition>
//     <property>/controls/gear/down</property>
//     <less-than>
//       <property>/velocities/airspeed-kt</property>
//       <value type="double">140</value>
//     </less-than>
//   </condition>
//
//   ZTSharedPtr<ZTCondition> c = ztReadCondition(root, node);
//   if (c->test()) ...
//
// Comparisons take their arithmetic from the left operand's type (string,
// bool, int, long, float or double) with an optional precision. A NaN on
// either side of a float or double comparison compares unordered: only
// "not-equals" is true then.
#pragma once

#include <vector>

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTCondition : public ZTReferenced {
public:
    ZTCondition() = default;
    virtual ~ZTCondition() = default;
    virtual bool test() const = 0;
    virtual void collectDependentProperties(ZTDependentProperties&) const {}
};

// The bool value of a node.
class ZTPropertyCondition : public ZTCondition {
public:
    // The node at the path below the root, created when missing.
    ZTPropertyCondition(ZTPropertyNode* propRoot, const char* propName);
    bool test() const override { return _node->getBoolValue(); }
    void collectDependentProperties(ZTDependentProperties& props) const override
    {
        props.insert(_node.get());
    }

private:
    ZTSharedPtr<ZTPropertyNode> _node;
};

class ZTConstantCondition : public ZTCondition {
public:
    explicit ZTConstantCondition(bool value) : _value(value) {}
    bool test() const override { return _value; }

private:
    bool _value;
};

class ZTNotCondition : public ZTCondition {
public:
    explicit ZTNotCondition(ZTCondition* condition) : _condition(condition) {}
    bool test() const override { return !_condition->test(); }
    void collectDependentProperties(ZTDependentProperties& props) const override
    {
        _condition->collectDependentProperties(props);
    }

private:
    ZTSharedPtr<ZTCondition> _condition;
};

// A list of member conditions.
class ZTConditionList : public ZTCondition {
public:
    void addCondition(ZTCondition* condition) { _conditions.emplace_back(condition); }
    void collectDependentProperties(ZTDependentProperties& props) const override;

protected:
    std::vector<ZTSharedPtr<ZTCondition>> _conditions;
};

// True when every member is true (and without members).
class ZTAndCondition : public ZTConditionList {
public:
    bool test() const override;
};

// True when a member is true; false without members.
class ZTOrCondition : public ZTConditionList {
public:
    bool test() const override;
};

class ZTComparisonCondition : public ZTCondition {
public:
    // ztCompareNodes results; UNORDERED when a float or double side is NaN.
    enum Type { LESS_THAN = 0, GREATER_THAN = 1, EQUALS = 2, UNORDERED = 3 };

    ZTComparisonCondition(Type type, bool reverse = false);
    bool test() const override;
    void collectDependentProperties(ZTDependentProperties& props) const override;

    virtual void setLeftProperty(ZTPropertyNode* propRoot, const char* propName);
    virtual void setRightProperty(ZTPropertyNode* propRoot, const char* propName);
    virtual void setPrecisionProperty(ZTPropertyNode* propRoot, const char* propName);
    // Private copies of the node's value and type.
    virtual void setLeftValue(const ZTPropertyNode* value);
    virtual void setRightValue(const ZTPropertyNode* value);
    virtual void setPrecisionValue(const ZTPropertyNode* value);

    // The operand becomes a private node set from the expression at each test.
    void setLeftDExpression(ZTExpression<double>* expression);
    void setRightDExpression(ZTExpression<double>* expression);
    void setPrecisionDExpression(ZTExpression<double>* expression);

private:
    struct Operand {
        ZTSharedPtr<ZTPropertyNode> node;
        ZTSharedPtr<ZTExpression<double>> expression;
        void update() const;
        void collect(ZTDependentProperties& props) const;
    };

    Type _type;
    bool _reverse;
    Operand _left;
    Operand _right;
    Operand _precision;
};

// Base of objects guarded by an optional condition.
class ZTConditional : public ZTReferenced {
public:
    ZTConditional() = default;
    virtual ~ZTConditional() = default;
    virtual void setCondition(ZTCondition* condition) { _condition = condition; }
    virtual const ZTCondition* getCondition() const { return _condition.get(); }
    // True without condition.
    virtual bool test() const { return !_condition || _condition->test(); }

private:
    ZTSharedPtr<ZTCondition> _condition;
};

// The children of node combined with and; a node without children reports a
// failure and gives a condition that is always false (in developer mode it
// throws).
ZTSharedPtr<ZTCondition> ztReadCondition(ZTPropertyNode* propRoot, const ZTPropertyNode* node);
// One condition element by its name; null for an unknown name.
ZTCondition* ztReadConditionElement(ZTPropertyNode* propRoot, const ZTPropertyNode* node);
ZTAndCondition* ztReadAndConditions(ZTPropertyNode* propRoot, const ZTPropertyNode* node);
ZTCondition* readNotCondition(ZTPropertyNode* propRoot, const ZTPropertyNode* node);
ZTPropertyCondition* ztReadPropertyCondition(ZTPropertyNode* propRoot, const ZTPropertyNode* node);
// zt_exception for a wrong number of children or an unknown operand element.
ZTComparisonCondition* ztReadComparison(ZTPropertyNode* propRoot, const ZTPropertyNode* node,
                                        ZTComparisonCondition::Type type, bool reverse);
// Compares by the left node's type; zt_exception for vector and other types.
int ztCompareNodes(const ZTPropertyNode* left, const ZTPropertyNode* right,
                   const ZTPropertyNode* precision);

// The per-thread flag: true in every thread except inside a guard.
bool ztThreadFlag();
void ztClearThreadFlag();
void ztSetThreadFlag();
class ZTThreadFlagGuard {
public:
    ZTThreadFlagGuard() { ztClearThreadFlag(); }
    ~ZTThreadFlagGuard() { ztSetThreadFlag(); }
    ZTThreadFlagGuard(const ZTThreadFlagGuard&) = delete;
    ZTThreadFlagGuard& operator=(const ZTThreadFlagGuard&) = delete;
};
