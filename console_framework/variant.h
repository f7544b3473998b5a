#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace framework {

// 64-bit FNV-1a of the bytes of text.
std::uint64_t Fnv1aHash(std::string_view text);

// Object key: its own shared copy of the text and the hash, computed once when the key is made.
struct VariantKey {
    explicit VariantKey(std::string_view key_text);

    bool operator==(const VariantKey& other) const { return *text == *other.text; }

    std::shared_ptr<const std::string> text;
    std::uint64_t hash;
};

struct VariantKeyHash {
    std::size_t operator()(const VariantKey& key) const { return key.hash; }
};

// Tagged dynamic value. Texts are shared between copies; lists and objects are copied deeply.
// Keyed reads never fail: a miss reads as NullValue and the getters return their default.
class Variant {
  public:
    enum Type : std::int32_t {
        Null = 0,
        Bool = 1,
        String = 2,
        WideString = 3,
        Int64 = 6,
        Array = 10,
        Object = 11,
    };
    using ArrayType = std::vector<Variant>;
    using ObjectType = std::unordered_map<VariantKey, Variant, VariantKeyHash>;

    static const Variant NullValue;

    constexpr Variant() noexcept {}
    // Only a real bool: a pointer must not silently become a Bool.
    template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
    Variant(B flag) noexcept : type(Bool) {
        value.bits = flag ? 1 : 0;
    }
    Variant(std::int32_t number) noexcept : Variant(static_cast<std::int64_t>(number)) {}
    Variant(std::int64_t number) noexcept : type(Int64) { value.bits = number; }
    Variant(const std::string& text);
    Variant(const char* text);
    explicit Variant(Type type_code);
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    ~Variant();

    Variant& operator=(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);

    void Reset() noexcept;

    // Turns a Null value into an empty Object; inserts a Null member when the key is absent.
    // The reference stays valid while the member and the object live.
    Variant& operator[](std::string_view key);

    const Variant* Find(std::string_view key) const;
    bool Has(std::string_view key) const;

    std::int64_t GetInt64(std::string_view key, std::int64_t default_value = 0) const;
    std::int32_t GetInt(std::string_view key, std::int32_t default_value = 0) const;
    // The default pointer itself for a missing key, AsCString of the member otherwise.
    const char* GetString(std::string_view key, const char* default_value = "") const;
    const char* AsCString() const;
    const std::string* StringPtr() const;

    Type GetType() const { return type; }
    bool IsNull() const { return type == Null; }
    bool IsString() const { return type == String; }
    bool IsObject() const { return type == Object; }

  private:
    using SharedText = std::shared_ptr<const std::string>;
    using SharedWideText = std::shared_ptr<const std::u16string>;

    // Heap payloads are owned by the value alone; the union only points at them.
    union Payload {
        std::int64_t bits;
        SharedText* text;
        SharedWideText* wide_text;
        ArrayType* array;
        ObjectType* object;
    };

    void Init() noexcept;
    void Detach() noexcept;
    void Release() noexcept;
    void CopyFrom(const Variant& other);
    std::int64_t NumericPayload() const;

    Type type = Null;
    Payload value{0};
};

}  // namespace framework
