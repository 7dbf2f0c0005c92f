// Output nodes of the host's property tree.
//
// The model publishes its outputs (masses, surface forces, wing geometry) to
// nodes it resolves once through the host property accessors. Without a host
// tree every handle is empty and every write is skipped, so no output can
// influence the model.
#pragma once

class ZTPropertyNode;

namespace torvik {

class OutputNode {
public:
    OutputNode() = default;
    explicit OutputNode(ZTPropertyNode* node);
    OutputNode(const OutputNode& other);
    OutputNode& operator=(const OutputNode& other);
    ~OutputNode();

    // The node at an absolute path of the host tree, created when missing.
    static OutputNode global(const char* path);
    static OutputNode globalIndexed(const char* path, int index);

    explicit operator bool() const { return _node != nullptr; }
    ZTPropertyNode* get() const { return _node; }

    // The child (created when missing); empty when this handle is empty.
    OutputNode child(const char* name, int index = 0) const;

    void setFloat(const char* name, float value) const;
    void setDouble(const char* name, double value) const;
    void setInt(const char* name, int value) const;
    void setBool(const char* name, bool value) const;

private:
    void reset(ZTPropertyNode* node);
    ZTPropertyNode* _node = nullptr;
};

} // namespace torvik
