#include "skelvan/writer/operation_channel.h"

namespace skelvan::writer {

std::pair<OperationSender, OperationReceiver> operation_channel(size_t capacity) {
  auto queue = std::make_shared<channel_internal::Queue>(capacity);
  auto side = std::make_shared<channel_internal::ReceivingSide>(queue);
  return {OperationSender(std::move(queue)), OperationReceiver(std::move(side))};
}

}  // namespace skelvan::writer
