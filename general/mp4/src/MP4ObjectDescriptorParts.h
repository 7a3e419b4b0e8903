// What the object descriptor and the initial object descriptor share: their
// lists, how children are filed, the head with the ID and URL flag, the URL,
// the children that follow and the freeing. They differ in the ES_ID child
// they take (ES_ID_Ref or ES_ID_Inc, kept in IdList) and in the initial
// descriptor's profile fields.
#ifndef MP4_OBJECT_DESCRIPTOR_PARTS_H
#define MP4_OBJECT_DESCRIPTOR_PARTS_H

#include <cstdlib>
#include <initializer_list>

#include "MP4Descriptors.h"

template <class D, MP4LinkedList D::*IdList, u32 IdTag>
struct MP4ObjectDescriptorParts {
    static MP4Err addChild(MP4Descriptor *s, MP4Descriptor *child)
    {
        MP4Err err = MP4NoErr;
        D *self = static_cast<D *>(s);
        if (self == nullptr || child == nullptr) {
            err = MP4BadParamErr;
        } else {
            MP4LinkedList list = self->extensionList;
            if (child->tag == MP4ES_DescriptorTag)
                list = self->esDescriptorList;
            else if (child->tag == MP4IPMP_DescriptorPointerTag)
                list = self->ipmpPointerList;
            else if (child->tag == IdTag)
                list = self->*IdList;
            err = MP4LinkedList_add(child, list);
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    // Filing of children read from a stream: object content information
    // descriptors have a list of their own.
    static MP4Err fileParsedChild(D *self, MP4Descriptor *child)
    {
        MP4Err err = MP4NoErr;
        if (child->tag >= MP4OCI_FirstTag && child->tag <= MP4OCI_LastTag)
            err = MP4LinkedList_add(child, self->ociList);
        else
            err = addChild(self, child);
        if (err)
            child->destroy(child);
        MP4_LOG_FAILURE(err);
        return err;
    }

    // The 16-bit head: the ID is taken, the whole value handed back for the
    // flags.
    static MP4Err readHead(D *self, MP4InputStream *stream, u32 *value)
    {
        MP4Err err = stream->read16(stream, value, nullptr);
        if (!err) {
            self->bytesRead += 2;
            self->objectDescriptorID = *value >> 6;
            MP4InputStream_printf(stream, "objectDescriptorID = %d", (int)self->objectDescriptorID);
            MP4InputStream_printf(stream, "urlflag = %d", (int)((*value >> 5) & 1));
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    // The size from the body: the 16-bit head, the URL when there is one,
    // the kind's own bytes and the children in the given lists.
    static MP4Err setSize(D *self, u32 ownBytes, std::initializer_list<MP4LinkedList> lists)
    {
        MP4Err err = MP4NoErr;
        u32 body = 2 + ownBytes + (self->URLStringLength ? 1 + self->URLStringLength : 0);
        for (MP4LinkedList list : lists)
            if ((err = BaseDescriptor_listCalculateSize(list, &body)))
                break;
        if (!err)
            BaseDescriptor_setSizeFromBody(self, body);
        MP4_LOG_FAILURE(err);
        return err;
    }

    // The descriptor's header, the 16-bit head (ID, URL flag and the kind's
    // own low bits) and the URL when there is one.
    static MP4Err writeHead(D *self, char *buffer, u32 lowBits)
    {
        const u32 head = (self->objectDescriptorID << 6) | (self->URLStringLength ? 0x20 : 0) | lowBits;
        MP4Err err = BaseDescriptor_serializeHeader(self, buffer);
        if (!err)
            err = BaseDescriptor_put16(self, buffer, head);
        if (!err && self->URLStringLength && !(err = BaseDescriptor_put8(self, buffer, self->URLStringLength)))
            err = BaseDescriptor_putBytes(self, buffer, self->URLString, self->URLStringLength);
        MP4_LOG_FAILURE(err);
        return err;
    }

    static MP4Err readURL(D *self, MP4InputStream *stream)
    {
        MP4Err err = stream->read8(stream, &self->URLStringLength, "URLStringLength");
        if (!err) {
            self->bytesRead += 1;
            err = BaseDescriptor_readURL(self, stream, self->URLStringLength, &self->URLString);
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    static MP4Err readChildren(D *self, MP4InputStream *stream)
    {
        MP4Err err = MP4NoErr;
        while (!err && self->bytesRead < self->size) {
            MP4Descriptor *child = nullptr;
            if (!(err = BaseDescriptor_parseChild(self, stream, &child)))
                err = fileParsedChild(self, child);
        }
        MP4_LOG_FAILURE(err);
        return err;
    }

    static void destroy(MP4Descriptor *s)
    {
        D *self = static_cast<D *>(s);
        free(self->URLString);
        BaseDescriptor_listDestroy(self->*IdList);
        BaseDescriptor_listDestroy(self->esDescriptorList);
        BaseDescriptor_listDestroy(self->ociList);
        BaseDescriptor_listDestroy(self->ipmpPointerList);
        BaseDescriptor_listDestroy(self->extensionList);
        free(self);
    }

    // A new descriptor with its five empty lists and its operations.
    static MP4Err create(u32 tag, u32 size, u32 bytesRead, const char *name,
                         MP4Err (*parse)(MP4Descriptor *, MP4InputStream *), MP4Err (*serialize)(MP4Descriptor *, char *),
                         MP4Err (*calculateSize)(MP4Descriptor *), MP4Descriptor **outDesc)
    {
        MP4Err err = MP4NoErr;
        D *self = nullptr;
        if (outDesc == nullptr) {
            err = MP4BadParamErr;
            goto bail;
        }
        self = MP4_newDescriptor<D>(tag, size, bytesRead, 5, name, parse,
                                             serialize, calculateSize, destroy);
        if (self == nullptr) {
            err = MP4NoMemoryErr;
            goto bail;
        }
        self->addChild = addChild;
        if ((err = MP4LinkedList_new(&(self->*IdList))) || (err = MP4LinkedList_new(&self->esDescriptorList)) ||
            (err = MP4LinkedList_new(&self->ociList)) || (err = MP4LinkedList_new(&self->ipmpPointerList)) ||
            (err = MP4LinkedList_new(&self->extensionList))) {
            destroy(self);
            goto bail;
        }
        *outDesc = self;
    bail:
        MP4_LOG_FAILURE(err);
        return err;
    }
};

#endif // MP4_OBJECT_DESCRIPTOR_PARTS_H
