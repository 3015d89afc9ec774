#pragma once
// One value per type for the life of the process, handed to commands by type.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace shell {

class States {
 public:
  // Registers the state; a second registration of the same type is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = map_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }
  // The registered state, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
  std::vector<std::type_index> order_;
};

}  // namespace shell
