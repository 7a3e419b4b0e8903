// Object-descriptor commands (ISO/IEC 14496-1 OD_Update, ES_DescriptorUpdate
// and any other command kept as raw bytes): the access units of an
// object-descriptor stream are sequences of them. They share the record and
// operations of the descriptors.
#ifndef MP4_COMMANDS_H
#define MP4_COMMANDS_H

#include <cstdlib>

#include "MP4Descriptors.h"

enum : u32 {
    MP4ObjectDescriptorUpdateTag = 0x01,
    MP4ESDescriptorUpdateTag = 0x03,
};

struct MP4ObjectDescriptorUpdate : MP4Descriptor {
    MP4DescriptorAddChildProc addChild;
    MP4LinkedList objectDescriptorList; // object and initial object descriptors
    MP4LinkedList otherList;
};

struct MP4ESDescriptorUpdate : MP4Descriptor {
    MP4DescriptorAddChildProc addChild;
    u32 objectDescriptorID; // 10 bits
    MP4LinkedList esDescriptorList;
    MP4LinkedList otherList; // ES_ID_Refs among them
};

// Reads one command of any kind.
MP4Err MP4Commands_parse(MP4InputStream *stream, MP4Descriptor **outCommand);

// Constructors: (tag, size, header bytes, out command).
MP4Err ODUpdateCommand_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outCommand);
MP4Err ESUpdateCommand_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outCommand);
MP4Err MP4DefaultCommand_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outCommand);

// Shared by both update commands: the sum of the members' fresh sizes, and
// writing every member.
MP4Err MP4Commands_listSize(MP4LinkedList list, u32 *inOutTotal);

// The two update commands alike: the descriptors a command carries in one
// list (Carried) and anything else in otherList; they differ only in the
// head in front of them (none, or the ES update's object descriptor ID) and
// in how a child read from a stream is filed.
template <class Command, MP4LinkedList Command::*Carried>
struct MP4UpdateCommand {
    // The list a child read from a stream joins (its tag may be rewritten).
    using FileProc = MP4LinkedList (*)(Command *self, MP4Descriptor *child);

    static MP4Err parseChildren(Command *self, MP4InputStream *stream, FileProc file)
    {
        MP4Err err = MP4NoErr;
        while (self->bytesRead < self->size) {
            MP4Descriptor *child = nullptr;
            if ((err = BaseDescriptor_parseChild(self, stream, &child)))
                break;
            if ((err = MP4LinkedList_add(child, file(self, child)))) {
                child->destroy(child);
                break;
            }
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    // Size from a head of headBytes and both lists.
    static MP4Err calculateSize(Command *self, u32 headBytes)
    {
        u32 body = headBytes;
        MP4Err err = MP4Commands_listSize(self->*Carried, &body);
        if (!err)
            err = MP4Commands_listSize(self->otherList, &body);
        if (!err)
            BaseDescriptor_setSizeFromBody(self, body);
        MP4_LOG_FAILURE(err);
        return err;
    }

    // Both lists, after the header and head the caller wrote.
    static MP4Err serializeLists(Command *self, char *buffer)
    {
        MP4Err err = BaseDescriptor_listSerialize(self, self->*Carried, buffer);
        if (!err)
            err = BaseDescriptor_listSerialize(self, self->otherList, buffer);
        MP4_LOG_FAILURE(err);
        return err;
    }

    static void destroy(MP4Descriptor *s)
    {
        Command *self = static_cast<Command *>(s);
        BaseDescriptor_listDestroy(self->*Carried);
        BaseDescriptor_listDestroy(self->otherList);
        free(self);
    }

    // A new command with its operations and two empty lists.
    using ParseProc = MP4Err (*)(MP4Descriptor *self, MP4InputStream *stream);
    using SerializeProc = MP4Err (*)(MP4Descriptor *self, char *buffer);
    using SizeProc = MP4Err (*)(MP4Descriptor *self);

    static MP4Err create(u32 tag, u32 size, u32 bytesRead, const char *name, ParseProc parse, SerializeProc serialize,
                         SizeProc calculateSize, MP4DescriptorAddChildProc addChild, MP4Descriptor **outCommand)
    {
        MP4Err err = MP4NoErr;
        Command *self = nullptr;
        if (outCommand == nullptr) {
            err = MP4BadParamErr;
            goto bail;
        }
        self = MP4_newDescriptor<Command>(tag, size, bytesRead, bytesRead, name, parse,
                                             serialize, calculateSize, destroy);
        if (self == nullptr) {
            err = MP4NoMemoryErr;
            goto bail;
        }
        self->addChild = addChild;
        if ((err = MP4LinkedList_new(&(self->*Carried))) || (err = MP4LinkedList_new(&self->otherList))) {
            destroy(self);
            goto bail;
        }
        *outCommand = self;
    bail:
        MP4_LOG_FAILURE(err);
        return err;
    }
};

#endif // MP4_COMMANDS_H
