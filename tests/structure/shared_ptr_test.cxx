/*
 * Checks the reference-counted base classes together with ZTSharedPtr and ZTWeakPtr: when an
 * object is deleted, what each operation does to its count, and how weak pointers behave once it
 * is gone. The test objects count their live instances in static members. The fixture zeroes these
 * before each test and demands zero afterwards, so a leak fails the test that caused it. Two tests
 * use threads to check that counting and locking hold up under concurrent use.
 */
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/structure/ZTWeakPtr.hxx>
#include <zentor/structure/ZTWeakReferenced.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts live instances so that tests see exactly when an object is deleted.
struct Tracked : ZTReferenced {
    static int alive;
    Tracked() { ++alive; }
    // Has to count as well, since each copy later runs the destructor and lowers the number.
    Tracked(const Tracked& other) : ZTReferenced(other) { ++alive; }
    Tracked& operator=(const Tracked&) = default;
    virtual ~Tracked() { --alive; }
};
int Tracked::alive = 0;

// Counts its own destructor runs, which shows whether deletion through a base pointer reaches the
// derived class.
struct DerivedTracked : Tracked {
    static int destroyed;
    ~DerivedTracked() override { ++destroyed; }
};
int DerivedTracked::destroyed = 0;

struct Observed : ZTWeakReferenced {
    // Atomic because in the racing test the last release, and with it the destructor, may run on
    // any of the threads.
    static std::atomic<int> alive;
    int magic = 0x5eed;
    Observed() { ++alive; }
    Observed(const Observed& other) : ZTWeakReferenced(other) { ++alive; }
    ~Observed() override
    {
        // Clears the mark so that a read through a pointer to a destroyed object can be noticed.
        magic = 0;
        --alive;
    }
};
std::atomic<int> Observed::alive{0};

class SharedPtrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tracked::alive = 0;
        DerivedTracked::destroyed = 0;
        Observed::alive = 0;
    }
    // Runs after the locals of the test body are gone, so every object they owned must have been
    // deleted by now.
    void TearDown() override
    {
        EXPECT_EQ(Tracked::alive, 0) << "an object leaked";
        EXPECT_EQ(Observed::alive.load(), 0) << "an observed object leaked";
    }
};

// The counts live with the object or its record, so the pointer itself carries no extra field.
static_assert(sizeof(ZTSharedPtr<Tracked>) == sizeof(void*), "a shared pointer is one pointer wide");
static_assert(sizeof(ZTWeakPtr<Observed>) == sizeof(void*), "a weak pointer is one pointer wide");

} // namespace

TEST_F(SharedPtrTest, LastOfTwoPointersDeletesTheObject)
{
    Tracked* object = new Tracked;
    EXPECT_EQ(ZTReferenced::referenceCount(object), 0u);
    // Kept on the heap so that it can be destroyed before the second pointer. The count goes from
    // 0 to 2, falls to 1 with this delete, and reaches 0 at the reset, which deletes the object.
    auto first = new ZTSharedPtr<Tracked>(object);
    ZTSharedPtr<Tracked> second(*first);
    EXPECT_EQ(ZTReferenced::referenceCount(object), 2u);
    delete first;
    EXPECT_EQ(Tracked::alive, 1);
    EXPECT_EQ(second.getNumRefs(), 1u);
    second.reset();
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_FALSE(second);
}

TEST_F(SharedPtrTest, NullPointersAndNullAssignment)
{
    ZTSharedPtr<Tracked> empty;
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);
    // Null is accepted by the static functions and reported as count 0.
    EXPECT_EQ(ZTReferenced::takeReference(nullptr), 0u);
    EXPECT_EQ(ZTReferenced::dropReference(nullptr), 0u);

    ZTSharedPtr<Tracked> held(new Tracked);
    held = nullptr;
    EXPECT_EQ(Tracked::alive, 0);
    held = static_cast<Tracked*>(nullptr);
    EXPECT_FALSE(held.valid());
}

TEST_F(SharedPtrTest, AssigningTheHeldObjectKeepsItAndItsCount)
{
    ZTSharedPtr<Tracked> p(new Tracked);
    ZTSharedPtr<Tracked> other(p);
    const auto& alias = p;
    p = alias;             // itself
    p = p.get();           // its own raw pointer
    p = other;             // another pointer to the same object
    p = std::move(*&p);    // move onto itself
    // The count must end at 2, one for p and one for other. A self-move that simply emptied its
    // source would leave p null here.
    ASSERT_EQ(Tracked::alive, 1);
    EXPECT_EQ(p.getNumRefs(), 2u);
    EXPECT_EQ(p, other);
}

TEST_F(SharedPtrTest, AssignmentReleasesThePreviousObject)
{
    ZTSharedPtr<Tracked> p(new Tracked);
    Tracked* second = new Tracked;
    // p was the only owner of the first object, so this assignment deletes it and leaves one
    // alive.
    p = second;
    EXPECT_EQ(Tracked::alive, 1);
    EXPECT_EQ(p.get(), second);
    ZTSharedPtr<Tracked> q(new Tracked);
    // Moving transfers the reference: q becomes empty, the object that p held is deleted, and the
    // count of the new one stays at 1.
    p = std::move(q);
    EXPECT_EQ(Tracked::alive, 1);
    EXPECT_FALSE(q);
    EXPECT_EQ(p.getNumRefs(), 1u);
}

TEST_F(SharedPtrTest, CopiedObjectStartsWithCountZero)
{
    ZTSharedPtr<Tracked> a(new Tracked), b(a), c(a);
    // The count belongs to one object and is not part of its value. Three pointers hold the
    // original, yet the copy starts at 0, and the assignment below changes neither count.
    Tracked copy(*a);
    EXPECT_EQ(ZTReferenced::referenceCount(&copy), 0u);
    Tracked assigned;
    assigned = *a;
    EXPECT_EQ(ZTReferenced::referenceCount(&assigned), 0u);
    EXPECT_EQ(a.getNumRefs(), 3u);
}

TEST_F(SharedPtrTest, TemporaryPointerDeletesAnUnownedObject)
{
    // The temporary raises the count from 0 to 1 and back to 0, which deletes the object. Wrapping
    // a raw pointer that nobody owns yet therefore destroys it when the wrapper goes.
    Tracked* object = new Tracked;
    { ZTSharedPtr<Tracked> temporary(object); }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(SharedPtrTest, DeletesThroughTheVirtualDestructorOfTheBase)
{
    {
        ZTSharedPtr<Tracked> base(new DerivedTracked);
        // The cast pointer shares the same count, so this makes two owners and the const one below
        // makes three. Only the last to go deletes, hence a single destruction at the end.
        ZTSharedPtr<DerivedTracked> derived = dynamic_pointer_cast<DerivedTracked>(base);
        ASSERT_TRUE(derived);
        EXPECT_EQ(base.getNumRefs(), 2u);
        ZTSharedPtr<const Tracked> constant(derived);
        EXPECT_EQ(base.getNumRefs(), 3u);
    }
    EXPECT_EQ(DerivedTracked::destroyed, 1);
}

TEST_F(SharedPtrTest, ReleaseHandsTheReferenceOver)
{
    ZTSharedPtr<Tracked> p(new Tracked);
    // Empties p without lowering the count, so the caller now owns that one reference.
    Tracked* raw = p.release();
    EXPECT_FALSE(p);
    EXPECT_EQ(ZTReferenced::referenceCount(raw), 1u);
    // Lowers the count and returns what is left but does not delete, which is why the explicit
    // delete follows.
    EXPECT_EQ(ZTReferenced::dropReference(raw), 0u);
    delete raw;
}

TEST_F(SharedPtrTest, CountsStayExactUnderConcurrentCopies)
{
    ZTSharedPtr<Tracked> shared(new Tracked);
    std::vector<std::thread> threads;
    // Four threads make 20000 rounds with two copies each, 160000 rises and as many falls. One
    // lost update would leave a count other than 1 or delete the object early.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                ZTSharedPtr<Tracked> copy(shared);
                ZTSharedPtr<Tracked> another = copy;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.getNumRefs(), 1u);
    EXPECT_EQ(Tracked::alive, 1);
}

TEST_F(SharedPtrTest, WeakPointerFollowsTheObjectsLife)
{
    ZTWeakPtr<Observed> weak;
    EXPECT_FALSE(weak.lock());
    {
        ZTSharedPtr<Observed> strong(new Observed);
        weak = strong;
        EXPECT_EQ(strong.getNumRefs(), 1u) << "a weak pointer takes no strong reference";
        // A successful lock is a full owner and raises the count to 2 until the block ends.
        ZTSharedPtr<Observed> locked = weak.lock();
        EXPECT_EQ(locked, strong);
        EXPECT_EQ(strong.getNumRefs(), 2u);
    }
    EXPECT_EQ(Observed::alive.load(), 0);
    // The record is still readable here (a sanitizer build checks it).
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(weak.expired());
    // Copying an expired weak pointer is allowed, and the copy is expired as well.
    ZTWeakPtr<Observed> copy(weak);
    EXPECT_FALSE(copy.lock());
}

TEST_F(SharedPtrTest, WeakPointerToADerivedObjectConvertsToItsBase)
{
    struct Special : Observed {};
    ZTSharedPtr<Special> strong(new Special);
    ZTWeakPtr<Special> derived(strong);
    // Converts to the base and adds const in one step while still watching the same object, as the
    // lock after the reset shows.
    ZTWeakPtr<const Observed> base(derived);
    EXPECT_EQ(base.lock().get(), strong.get());
    strong.reset();
    EXPECT_FALSE(base.lock());
}

TEST_F(SharedPtrTest, LockOnANeverSharedObjectGivesNull)
{
    Observed object;
    ZTWeakPtr<Observed> weak(&object);
    // The object is on the stack with count 0. If lock raised that to 1, the returned pointer
    // would drop it to 0 again and delete an object that was never allocated with new.
    EXPECT_FALSE(weak.lock());
    EXPECT_EQ(ZTWeakReferenced::referenceCount(&object), 0u);
    EXPECT_EQ(Observed::alive.load(), 1) << "a failed lock must not delete the object";
}

TEST_F(SharedPtrTest, CopyOfAWeaklyReferencedObjectHasItsOwnRecord)
{
    ZTSharedPtr<Observed> original(new Observed);
    ZTWeakPtr<Observed> weakToOriginal(original);
    {
        // A copied object must not inherit the record of its source; otherwise the end of the copy
        // would make the weak pointer to the original expire.
        ZTSharedPtr<Observed> copy(new Observed(*original));
        EXPECT_EQ(copy.getNumRefs(), 1u);
        EXPECT_EQ(original.getNumRefs(), 1u);
        ZTWeakPtr<Observed> weakToCopy(copy);
        EXPECT_NE(weakToCopy, weakToOriginal);
    }
    EXPECT_EQ(weakToOriginal.lock(), original);
}

TEST_F(SharedPtrTest, WeakLocksRacingTheLastReleaseNeverSeeADeletedObject)
{
    // The outcome depends on timing, so the race is repeated 200 times with a fresh object.
    for (int round = 0; round < 200; ++round) {
        ZTSharedPtr<Observed> strong(new Observed);
        ZTWeakPtr<Observed> weak(strong);
        std::atomic<bool> go{false};
        std::atomic<int> bad{0};
        auto locker = [&] {
            // Spins until all threads exist, so that the locks and the release start close
            // together.
            while (!go.load()) {
            }
            for (int i = 0; i < 200; ++i) {
                ZTSharedPtr<Observed> locked = weak.lock();
                // A lock that succeeds keeps the object alive during this read, so the mark must
                // still be intact. An empty result is fine too, as the object may already be gone.
                if (locked && locked->magic != 0x5eed)
                    ++bad;
            }
        };
        std::thread a(locker), b(locker);
        std::thread dropper([&] {
            while (!go.load()) {
            }
            strong.reset();
        });
        go = true;
        a.join();
        b.join();
        dropper.join();
        ASSERT_EQ(bad.load(), 0);
        // After the joins no owner is left, whichever thread released last, so the lock must fail
        // and the object must have been deleted.
        ASSERT_FALSE(weak.lock());
        ASSERT_EQ(Observed::alive.load(), 0);
    }
}
