// Aliases: a node standing for another node, with an optional forwarding of
// the target's change notifications.
#include <zentor/props/props_impl.hxx>

using Impl = ZTPropertyNodeImpl;
using Node = ZTPropertyNode;
using zentor::props::ALIAS;
using zentor::props::NONE;

namespace {

// Alias creations run one at a time. The cycle check walks the target's
// chain without holding the new alias node's lock (holding it could deadlock
// against a removal or against another alias being made), and as no chain can
// gain a link meanwhile, the check stays true until the alias is in place.
std::mutex& aliasMutex()
{
    static std::mutex mutex;
    return mutex;
}

const char* const kAliasLabel = "ZTPropertyNode::alias";

} // namespace

void AliasChangeListener::valueChanged(ZTPropertyNode*)
{
    if (!_armed.load(std::memory_order_acquire)) return;
    ZTPropertyLockExclusive lock(_aliasNode);
    Impl::fireValueChanged(lock, _aliasNode, _aliasNode);
}

bool ZTPropertyNode::alias(Node* target, bool withListener)
{
    if (!target) {
        ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, kAliasLabel,
                     "Failed to set alias " << getPath(false)
                                            << ". The target property does not exist.");
        return false;
    }
    std::unique_lock<std::mutex> serial(aliasMutex());

    // The refusals; the messages are written once the lock is given back.
    auto refusal = [&](ZTPropertyLock& lock, bool& same) -> int {
        same = false;
        if (_type == ALIAS) {
            if (_holder.alias->target == target) {
                same = true;
                return 0;
            }
            const ZTSharedPtr<Node> current = _holder.alias->target;
            lock.release();
            ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, kAliasLabel,
                         "alias(): " << getPath(false) << " is already pointing to "
                                     << current->getPath(false) << " so it cannot alias '"
                                     << target->getPath(false) << ". Use unalias() first.");
            return 1;
        }
        if (_tied) {
            lock.release();
            ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, kAliasLabel,
                         "alias(): " << getPath(false) << " is a tied property. It cannot alias "
                                     << target->getPath(false) << ".");
            return 1;
        }
        return -1;
    };
    {
        ZTPropertyLockExclusive lock(this);
        bool same;
        const int refused = refusal(lock, same);
        if (refused >= 0) return same;
    }

    // Cycle check: no node of the target's chain may be this node.
    {
        const Node* step = target;
        ZTSharedPtr<Node> keep;
        while (step) {
            if (step == this) return false;
            ZTSharedPtr<Node> next;
            {
                ZTPropertyLockShared lock(step);
                if (step->_type == ALIAS) next = step->_holder.alias->target;
            }
            keep = next;
            step = keep.get();
        }
    }

    // The forwarding listener goes onto the target first, disarmed, so that
    // this node's lock and the target's are never held together.
    AliasChangeListener* forwarder = withListener ? new AliasChangeListener(this) : nullptr;
    if (forwarder) target->addChangeListener(forwarder, false);

    bool made = false;
    bool installed = false;
    Impl::Leftovers leftovers;
    {
        ZTPropertyLockExclusive lock(this);
        bool same;
        const int refused = refusal(lock, same); // a tie may have come in meanwhile
        if (refused < 0) {
            Impl::clearValueLocked(this, leftovers);
            _holder.alias = new AliasRecord(target);
            _type = ALIAS;
            if (forwarder) {
                _holder.alias->forwarder = forwarder;
                Impl::setAttributesLocked(this, _attr | ALIAS_LISTENER);
                forwarder->arm();
                installed = true;
            }
            made = true;
        } else {
            made = same;
        }
    }
    serial.unlock();
    if (forwarder && !installed) {
        target->removeChangeListener(forwarder);
        delete forwarder;
    }
    return made;
}

bool ZTPropertyNode::alias(const char* path, bool withListener)
{
    return alias(getNode(path, true), withListener);
}

bool ZTPropertyNode::unalias()
{
    Impl::Leftovers leftovers;
    {
        ZTPropertyLockExclusive lock(this);
        if (_type != ALIAS) return false;
        _attr &= ~ALIAS_LISTENER;
        Impl::clearValueLocked(this, leftovers);
    }
    return true;
}

bool ZTPropertyNode::isAlias() const
{
    ZTPropertyLockShared lock(this);
    return _type == ALIAS;
}

ZTPropertyNode* ZTPropertyNode::getAliasTarget()
{
    ZTPropertyLockShared lock(this);
    return _type == ALIAS ? _holder.alias->target.get() : nullptr;
}

const ZTPropertyNode* ZTPropertyNode::getAliasTarget() const
{
    return const_cast<Node*>(this)->getAliasTarget();
}
