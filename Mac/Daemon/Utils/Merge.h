#pragma once

#include <string>

#include "platform/core/Value.h"

// Merge, difference, projection and deep copy of property-list values.
//
// Our values are plain values: a container is never shared between two owners, so a merge result
// is always a container of its own, and every container can take changes. Two arrays therefore
// always merge (the receiver's elements, then the other's new ones), whichever side the arrays
// came from.

class Merge {
  public:
    // Merges two values of any kind: dictionaries key by key, arrays by appending the second's new
    // elements. True with the merged value in result; false (result untouched) when they don't merge.
    static bool mergeObj(const platform::Value& a, const platform::Value& b, platform::Value& result);
};

// The merge protocol of the containers.
bool canMergeWithObj(const platform::Value& receiver, const platform::Value& other);
bool isMutableObj(const platform::Value& value);
// Takes other's content into receiver. Objects of kinds that don't merge give false and a logged
// error; receiver is then unchanged.
bool mergeWithObj(platform::Value& receiver, const platform::Value& other);

// For every key of d: a key receiver lacks is added; a key both have keeps the merge of the two
// values, or receiver's value when they don't merge. Keys only in receiver are untouched.
void mergeWithDictionary(platform::Value::Dictionary& receiver, const platform::Value::Dictionary& d);
platform::Value::Dictionary mergeMutableCopyWithDictionary(const platform::Value::Dictionary& receiver,
                                                           const platform::Value::Dictionary& d);
// Appends each element of other, in its order, when duplicates are allowed or receiver holds no
// equal element yet.
void mergeWithArray(platform::Value::Array& receiver, const platform::Value::Array& other,
                    bool allowDuplicateEntries);

// Changes from old to receiver (the new dictionary): entries {"type": "changed"/"added"/"removed",
// "newValue", "oldValue"} with description texts, null where a side has none; nested dictionaries
// that differ give a nested difference.
platform::Value::Dictionary differenceWithDictionaryVerbose(const platform::Value::Dictionary& receiver,
                                                            const platform::Value::Dictionary& old);
// What receiver has that old lacks or holds differently (receiver's values).
platform::Value::Dictionary differenceWithDictionary(const platform::Value::Dictionary& receiver,
                                                     const platform::Value::Dictionary& old);
// source's values under the template's keys, recursively where both hold dictionaries.
platform::Value::Dictionary dictionaryWithValuesFromDictionary(
    const platform::Value::Dictionary& templateDict, const platform::Value::Dictionary& source);

// Deep copies: with plain values a copy is already deep; kept so callers say what they mean.
platform::Value::Dictionary mutableDeepCopy(const platform::Value::Dictionary& d);
platform::Value::Array mutableDeepCopy(const platform::Value::Array& a);

// The description text of a value, in the old-style property-list form: numbers and texts as they
// are at the top level, "(\n    a,\n    b\n)" for arrays, "{\n    k = v;\n}" for dictionaries.
std::string description(const platform::Value& value);
