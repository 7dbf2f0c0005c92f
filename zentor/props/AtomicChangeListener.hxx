// Listeners over several properties that want one combined update.
//
// MultiChangeListener funnels the value changes of every node it listens to
// into valueChangedImplementation. AtomicChangeListener queues itself on the
// first change after a flush; fireChangeListeners then calls valuesChanged of
// each queued listener once.
//
//   struct Colour : zentor::AtomicChangeListener {
//       Colour(ZTPropertyNode* n) : AtomicChangeListener(n, {"r", "g", "b"}) {}
//       void valuesChanged() override { /* read r, g and b once */ }
//   };
//   ...once per frame: zentor::AtomicChangeListener::fireChangeListeners();
//
// The pending list has a mutex of its own, so watched nodes may be written
// from any thread; a listener queued while the flush runs is called by the
// next flush.
#pragma once

#include <string>
#include <vector>

#include <zentor/props/props.hxx>

namespace zentor {

class MultiChangeListener : public ZTPropertyChangeListener {
public:
    void valueChanged(ZTPropertyNode* node) override;

protected:
    virtual void valueChangedImplementation();
};

class AtomicChangeListener : public MultiChangeListener, public ZTReferenced {
public:
    explicit AtomicChangeListener(const std::vector<ZTPropertyNode*>& nodes);
    AtomicChangeListener(ZTPropertyNode* parent, const std::vector<std::string>& names);
    ~AtomicChangeListener() override;

    bool isDirty() const { return _dirty; }
    bool isValid() const { return _valid; }
    // The nodes made by the name-list constructor; null once unregistered.
    const std::vector<ZTPropertyNode*>& watched() const { return _watched; }

    static void fireChangeListeners();
    static void clearPendingChanges();

    template <typename T>
    T getValue(std::size_t i) const
    {
        return _watched[i] ? _watched[i]->getValue<T>() : T();
    }

protected:
    void unregisterProperty(ZTPropertyNode* node) override;
    void valueChangedImplementation() override;
    virtual void valuesChanged();

private:
    bool _dirty = false;
    bool _valid = true;
    std::vector<ZTPropertyNode*> _watched;
};

} // namespace zentor
