#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

#include "console_framework/variant.h"

namespace framework {

// Integer-keyed properties with one binding each; bindings fire on changes only while the
// view model runs. Always owned through shared references; main thread only.
class ViewModel : public std::enable_shared_from_this<ViewModel> {
  public:
    using Binding = std::function<void(Variant* new_value, Variant* old_value)>;

    static constexpr std::int32_t kIdle = 0;
    static constexpr std::int32_t kRunning = 3;

    ViewModel() = default;
    ViewModel(const ViewModel&) = delete;
    ViewModel& operator=(const ViewModel&) = delete;
    virtual ~ViewModel();

    virtual Variant* GetProperty(std::int32_t id);
    // False, and callback dropped, when id is already bound. With fire_now a stored value is
    // delivered at once, whatever the state.
    virtual bool Bind(std::int32_t id, Binding callback, bool fire_now);
    virtual bool Unbind(std::int32_t id);
    virtual void UnbindAll();
    virtual void ExecuteCommand(std::int32_t command, Variant* params);
    virtual void OnCommand(std::int32_t command, Variant* params);
    virtual void Start(void* param);
    virtual void Stop();
    virtual void Update(void* param);
    // Ignored while idle: only Start leaves the idle state.
    virtual void SetState(std::int32_t new_state);
    virtual void OnStart();
    virtual void OnStop();
    virtual void OnUpdate(void* param);
    virtual const char* GetClassName() const;

    // value may be null, which stores an absent value.
    void SetProperty(std::int32_t id, std::unique_ptr<Variant> value, bool notify);
    template <class T, std::enable_if_t<std::is_constructible_v<Variant, T> &&
                                            !std::is_pointer_v<std::decay_t<T>> &&
                                            !std::is_null_pointer_v<std::decay_t<T>>,
                                        int> = 0>
    void SetProperty(std::int32_t id, T&& value, bool notify) {
        SetProperty(id, std::make_unique<Variant>(std::forward<T>(value)), notify);
    }

    Variant* FindProperty(std::int32_t id) const;
    void InvokeBinding(std::int32_t id, Variant* new_value, Variant* old_value);
    bool IsIdle() const { return state == kIdle; }

  protected:
    // The view that last started this view model, for derived view models.
    void* StartParam() const { return start_param; }

  private:
    std::map<std::int32_t, std::unique_ptr<Variant>> properties;
    std::map<std::int32_t, Binding> bindings;
    std::int32_t state = kIdle;
    void* start_param = nullptr;
};

}  // namespace framework
