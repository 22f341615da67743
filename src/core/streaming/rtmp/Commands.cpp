/*
 * Converts between RtmpCommand values and RTMP messages with AMF0 bodies, and pairs answers with
 * the calls that wait for them. Outgoing values are encoded one after another into a payload; an
 * incoming payload is decoded whole, then split into name, transaction id and arguments. That id
 * is the key to the waiting callback, so a call has to be registered before its answer is
 * resolved.
 */
#include "core/streaming/rtmp/Commands.h"

namespace kestrel::rtmp {

std::optional<RtmpStatus> RtmpCommand::status() const
{
    for (const auto& argument : arguments)
        if (argument.property("code"))
            return statusFromInfo(argument);
    return std::nullopt;
}

RtmpStatus statusFromInfo(const AmfValue& info)
{
    // A missing field becomes an empty string, so callers cannot tell it from one that was sent
    // empty.
    return RtmpStatus{info.stringProperty("code").value_or(""), info.stringProperty("level").value_or(""),
                      info.stringProperty("description").value_or("")};
}

RtmpMessage encodeCommand(const RtmpCommand& command, std::uint32_t streamId, std::uint32_t chunkStreamId)
{
    RtmpMessage message{chunkStreamId, 0, MessageType::commandAmf0, streamId, {}};
    amfEncode(message.payload, AmfValue(command.name));
    amfEncode(message.payload, AmfValue(command.transactionId));
    for (const auto& argument : command.arguments)
        amfEncode(message.payload, argument);
    return message;
}

std::optional<RtmpCommand> decodeCommand(const RtmpMessage& message, std::string& error)
{
    error.clear();
    std::span<const std::uint8_t> body(message.payload);
    if (message.type == MessageType::commandAmf3) {
        if (body.empty() || body[0] != 0) {
            error = "AMF3 command bodies are not supported";
            return std::nullopt;
        }
        body = body.subspan(1);
    } else if (message.type != MessageType::commandAmf0) {
        return std::nullopt;
    }
    auto decoded = amfDecodeAll(body);
    if (auto* failure = std::get_if<AmfDecodeError>(&decoded)) {
        error = "undecodable command: " + failure->message;
        return std::nullopt;
    }
    auto& values = std::get<std::vector<AmfValue>>(decoded);
    if (values.empty() || !values[0].string()) {
        error = "command without a name";
        return std::nullopt;
    }
    RtmpCommand command;
    command.name = *values[0].string();
    // The id is optional here. ("_result", 1, null, info) gives id 1 and arguments (null, info).
    // If the second value is not a number, it stays as the first argument and the id keeps its
    // default of 0.
    std::size_t next = 1;
    if (values.size() > 1 && values[1].number()) {
        command.transactionId = *values[1].number();
        next = 2;
    }
    command.arguments.assign(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(next)),
                             std::make_move_iterator(values.end()));
    return command;
}

RtmpMessage encodeDataMessage(const std::vector<AmfValue>& values, std::uint32_t streamId)
{
    RtmpMessage message{chunkStream::data, 0, MessageType::dataAmf0, streamId, {}};
    for (const auto& value : values)
        amfEncode(message.payload, value);
    return message;
}

AmfObject connectCommandObject(const std::string& app, const std::string& tcUrl)
{
    return AmfObject{{
        {"app", app},
        {"type", "nonprivate"},
        {"flashVer", "FMLE/3.0 (compatible; FMSc/1.0)"},
        {"swfUrl", tcUrl},
        {"tcUrl", tcUrl},
        {"fpad", false},
        {"capabilities", 239},
        {"audioCodecs", 3575},
        {"videoCodecs", 252},
        {"videoFunction", 1},
        {"objectEncoding", 0},
    }};
}

bool Transactions::resolve(const RtmpCommand& command)
{
    const auto found = waiting_.find(command.transactionId);
    if (found == waiting_.end())
        return false;
    // The callback leaves the map before it runs, so it can register or cancel calls itself
    // without disturbing this entry. A second answer with the same id finds nothing and returns
    // false.
    auto answer = std::move(found->second);
    waiting_.erase(found);
    if (answer)
        answer(command);
    return true;
}

void Transactions::failAll(const RtmpError& error)
{
    // Iterating over a local copy keeps the loop valid when a callback calls expect() or cancel().
    // Calls registered meanwhile land in the emptied map and are not failed here.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [id, answer] : waiting)
        if (answer)
            answer(error);
}

} // namespace kestrel::rtmp
