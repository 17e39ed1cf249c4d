/*
 * Checks the run-time class names of VRAObject, the casts that go by those names, and the lookup
 * of result messages. Base, Unnamed and Derived form a chain in which Unnamed declares no name of
 * its own. Derived counts its destructions, so a test can see when a destructor ran. Faulty stands
 * for an object whose cast reads memory that cannot be read.
 */
#include "stdlib/vra_object.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace {

class Base : public VRAObject {
    VRA_DECLARE_CLASS(EDescription, VRAObject)
};

class Unnamed : public Base {};  // answers with its base's name

class Derived : public Unnamed {
    VRA_DECLARE_CLASS(EDerived, Unnamed)
  public:
    // The counter belongs to the test and must outlive the object.
    explicit Derived(int* destroyed) : destroyed_(destroyed) {}
    ~Derived() override { ++*destroyed_; }
    int* destroyed_;
};

class Faulty : public VRAObject {
  public:
    // The volatile read cannot be optimised away, so the call really faults; SafeDynamicCast has
    // to turn that into null.
    void* DynamicCast(const char*) override {
        volatile uintptr_t address = 16;  // an address nothing is mapped at
        return reinterpret_cast<void*>(static_cast<intptr_t>(*reinterpret_cast<volatile int*>(address)));
    }
};

std::string Utf8(const char* cp932) {
    std::string out;
    EXPECT_TRUE(platform::Cp932ToUtf8(cp932, out));
    return out;
}

}  // namespace

TEST(VRAObject, NamesKindsAndCasts) {
    int destroyed = 0;
    Derived* d = new Derived(&destroyed);
    Unnamed u;
    EXPECT_STREQ(d->GetClassName(), "EDerived");
    EXPECT_STREQ(u.GetClassName(), "EDescription");
    // The object answers to its own name and to those of its bases, and each cast gives back its
    // own address.
    for (const char* name : {"EDerived", "EDescription", "VRAObject"}) {
        EXPECT_EQ(d->IsKindOf(name), 1) << name;
        EXPECT_EQ(d->DynamicCast(name), static_cast<void*>(d)) << name;
    }
    EXPECT_EQ(d->IsKindOf(nullptr), 0);
    EXPECT_EQ(d->DynamicCast(nullptr), nullptr);
    // Names are compared with case, and a base object is no instance of a derived class.
    EXPECT_EQ(u.IsKindOf("edescription"), 0);
    EXPECT_EQ(u.IsKindOf("EDerived"), 0);
    EXPECT_EQ(u.DynamicCast("EDerived"), nullptr);
    delete d;
    EXPECT_EQ(destroyed, 1);
}

TEST(VRAObject, DeleteObjectFlagZeroKeepsMemory) {
    int destroyed = 0;
    alignas(16) unsigned char storage[sizeof(Derived)];
    Derived* d = new (storage) Derived(&destroyed);
    // Flag 0 runs the destructor and leaves the storage, which lies on the stack here and must not
    // be freed.
    EXPECT_EQ(d->DeleteObject(0), static_cast<void*>(storage));
    EXPECT_EQ(destroyed, 1);
    Derived* h = new Derived(&destroyed);
    h->DeleteObject(1);
    EXPECT_EQ(destroyed, 2);
}

TEST(VRAObject, HeapObjectsAreSixteenByteAligned) {
    int destroyed = 0;
    for (int i = 0; i < 64; ++i) {
        Derived* d = new Derived(&destroyed);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
        delete d;
    }
}

TEST(VRAObject, SafeDynamicCast) {
    EXPECT_EQ(SafeDynamicCast<Base>(nullptr), nullptr);
    Base b;
    EXPECT_EQ(SafeDynamicCast<Base>(&b), &b);
    VRAObject plain;
    EXPECT_EQ(SafeDynamicCast<Base>(&plain), nullptr);
    Faulty f;
    EXPECT_EQ(SafeDynamicCast<Base>(&f), nullptr);
    EXPECT_EQ(SafeDynamicCast<Base>(&b), &b);  // the program goes on
}

TEST(ResultCode, Messages) {
    // 0xFFFF still counts as a code, an unknown one, while 0x10000 further down is taken as the
    // address of a text.
    struct Case {
        ResultCode code;
        const char* text;
    } cases[] = {
        {RESULT_SUCCESS, "関数は成功しました。"},
        {RESULT_GENERAL_ERROR, "一般的なエラーが発生しました。"},
        {RESULT_ABORTED, "処理が中断されました。"},
        {RESULT_INVALID_PARAMETER, "不正なパラメータが指定されました。"},
        {RESULT_TIMEOUT, "関数はタイムアウトしました。"},
        {RESULT_PENDING, "処理がペンディング状態です。"},
        {RESULT_IN_PROGRESS, "処理は継続中です。"},
        {RESULT_NOT_SUPPORTED, "未対応の機能を利用しようとしました。"},
        {7, "未知のエラーコードです。"},
        {0xFFFF, "未知のエラーコードです。"},
        {-2, "未知のエラーコードです。"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(GetErrorMessage(c.code)), c.text) << c.code;
    static const char own[] = "\x83\x5c\x81\x5b\x83\x68";  // a CP932 text of an operation
    EXPECT_EQ(GetErrorMessage(ResultFromText(own)), own);
    EXPECT_EQ(GetErrorMessage(0x10000), reinterpret_cast<const char*>(0x10000));
    // The same literal keeps its address.
    EXPECT_EQ(ResultText("テスト"), ResultText("テスト"));
}
