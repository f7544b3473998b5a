/*
 * Implements Variant, a tagged value whose union holds either inline bits, for Bool and Int64, or
 * a pointer to a heap payload that the value alone owns: a shared string, a shared wide string, an
 * array or an object map. Every constructor, assignment and Reset goes through Release, which
 * frees the payload by tag, and through Init or Detach, which leave a Null with zero bits, so no
 * payload is freed twice. Object members are looked up by VariantKey, hashed once with 64-bit
 * FNV-1a, and keyed reads fall back to the shared NullValue.
 */
#include "console_framework/variant.h"

#include <cstring>
#include <utility>

namespace framework {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

// The union holds plain pointers; these two keep every allocation and release paired with
// a unique_ptr so no naked new/delete appears.
template <class T, class... Args>
T* NewPayload(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

template <class T>
void DeletePayload(T* payload) noexcept {
    std::unique_ptr<T> owned(payload);
}

}  // namespace

const Variant Variant::NullValue;

// Each byte is XORed in and then multiplied by the prime.
std::uint64_t Fnv1aHash(std::string_view text) {
    std::uint64_t hash = kFnvOffsetBasis;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

VariantKey::VariantKey(std::string_view key_text)
    : text(std::make_shared<const std::string>(key_text)), hash(Fnv1aHash(key_text)) {}

Variant::Variant(const std::string& text) : type(String) {
    value.text = NewPayload<SharedText>(std::make_shared<const std::string>(text));
}

// A null pointer becomes an empty String rather than reaching std::string.
Variant::Variant(const char* text) : Variant(std::string(text != nullptr ? text : "")) {}

// Heap types start with an empty payload; Bool, Int64 and other codes keep zero bits, so a Bool
// reads false and an Int64 reads 0.
Variant::Variant(Type type_code) : type(type_code) {
    switch (type_code) {
        case String:
            value.text = NewPayload<SharedText>(std::make_shared<const std::string>());
            break;
        case WideString:
            value.wide_text = NewPayload<SharedWideText>(std::make_shared<const std::u16string>());
            break;
        case Array:
            value.array = NewPayload<ArrayType>();
            break;
        case Object:
            value.object = NewPayload<ObjectType>();
            break;
        default:
            break;
    }
}

Variant::Variant(const Variant& other) {
    CopyFrom(other);
}

// The pointer moves over and other turns Null, so its destructor frees nothing.
Variant::Variant(Variant&& other) noexcept : type(other.type), value(other.value) {
    other.Detach();
}

Variant::~Variant() {
    Release();
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this == &other) return *this;
    // The old payload is freed before the new pointer is taken over.
    if (type != Null) Reset();
    type = other.type;
    value = other.value;
    other.Detach();
    return *this;
}

Variant& Variant::operator=(const Variant& other) {
    // The copy is made first and then moved in, so a throwing allocation leaves this value
    // untouched.
    if (this != &other) *this = Variant(other);
    return *this;
}

void Variant::Init() noexcept {
    type = Null;
    value.bits = 0;
}

void Variant::Detach() noexcept {
    Init();
}

// Leaves the tag and pointer as they were; callers follow with Init or let the value go.
void Variant::Release() noexcept {
    switch (type) {
        case String:
            DeletePayload(value.text);
            break;
        case WideString:
            DeletePayload(value.wide_text);
            break;
        case Array:
            DeletePayload(value.array);
            break;
        case Object:
            DeletePayload(value.object);
            break;
        default:
            break;
    }
}

void Variant::Reset() noexcept {
    Release();
    Init();
}

void Variant::CopyFrom(const Variant& other) {
    if (type != Null) Reset();
    switch (other.type) {
        case String:
            value.text = NewPayload<SharedText>(*other.value.text);
            break;
        case WideString:
            value.wide_text = NewPayload<SharedWideText>(*other.value.wide_text);
            break;
        case Array:
            value.array = NewPayload<ArrayType>(*other.value.array);
            break;
        case Object:
            value.object = NewPayload<ObjectType>(*other.value.object);
            break;
        default:
            // Inline payloads, the reserved codes included, are plain bytes; unknown tags
            // carry none.
            if (other.type > Null && other.type <= Object) value.bits = other.value.bits;
            break;
    }
    // Set last: if an allocation above throws, this value is still a valid Null.
    type = other.type;
}

Variant& Variant::operator[](std::string_view key) {
    // A scalar becomes an object too, rather than having its payload misread as a map.
    if (type != Object) *this = Variant(Object);
    return (*value.object)[VariantKey(key)];
}

const Variant* Variant::Find(std::string_view key) const {
    if (type != Object) return &NullValue;
    auto member = value.object->find(VariantKey(key));
    return member == value.object->end() ? &NullValue : &member->second;
}

bool Variant::Has(std::string_view key) const {
    return type == Object && value.object->count(VariantKey(key)) != 0;
}

std::int64_t Variant::NumericPayload() const {
    switch (type) {
        case String:
        case WideString:
        case Array:
        case Object:
            return 0;  // a heap address is no number
        default:
            return value.bits;
    }
}

std::int64_t Variant::GetInt64(std::string_view key, std::int64_t default_value) const {
    const Variant* member = Find(key);
    // A present member that is not numeric reads as 0, not as the default: a Null member gives its
    // zero bits and a heap type gives 0.
    return member == &NullValue ? default_value : member->NumericPayload();
}

std::int32_t Variant::GetInt(std::string_view key, std::int32_t default_value) const {
    // Keeps the low 32 bits: 4294967301 gives 5, and -1 stays -1.
    const auto low_bits = static_cast<std::uint32_t>(GetInt64(key, default_value));
    return static_cast<std::int32_t>(low_bits);
}

const char* Variant::GetString(std::string_view key, const char* default_value) const {
    const Variant* member = Find(key);
    return member == &NullValue ? default_value : member->AsCString();
}

const char* Variant::AsCString() const {
    // Any non-String type reads as an empty text; the pointer stays valid while this value keeps
    // its payload.
    return type == String ? (*value.text)->c_str() : "";
}

const std::string* Variant::StringPtr() const {
    return type == String ? value.text->get() : nullptr;
}

}  // namespace framework
